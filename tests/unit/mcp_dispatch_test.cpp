/*
 * Exercises the MCP JSON-RPC layer in memory: each request line is parsed by
 * read_json_rpc_request, answered by handle_mcp_request against an engine with a fixed clock, and
 * written back as one LF-terminated line by append_response_line. Reply returns that line, and
 * ToolText pulls the first text item out of a tools/call reply so tool results can be compared
 * with the engine's own records in the pretty layout. The tests pin the initialize and tools/list
 * answers, method and tool-name matching, id echoing, and how each tool reads or defaults its
 * arguments and changes engine state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/backup_vault.hpp"
#include "engine/fleet_engine.hpp"
#include "engine/waf.hpp"
#include "fixtures/engine_fixture.hpp"
#include "mcp/dispatch.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/tools.hpp"
#include "support/json_reader.hpp"

namespace kestrix::mcp {
namespace {

using support::JsonValue;

// The engine's wall clock stays at this many seconds since the Unix epoch, so timestamped backup
// records can be rebuilt exactly in the expected values.
constexpr std::int64_t kFixedEpoch = 1'767'225'600;  // 2026-01-01T00:00:00Z

class McpDispatchTest : public ::testing::Test {
 protected:
  // The reply line (without LF) to the request line, or "" when there is none.
  std::string Reply(std::string_view line) {
    JsonRpcRequest request;
    support::JsonReadError error;
    // A parse failure is reported, but the request is still handed to the dispatcher as it stands.
    EXPECT_TRUE(read_json_rpc_request(line, request, error)) << line << ": " << error.to_string();
    std::string out;
    append_response_line(out, handle_mcp_request(std::move(request), *engine_));
    // Every reply line must end in LF; it is dropped so the tests compare the JSON alone.
    EXPECT_EQ(out.back(), '\n');
    out.pop_back();
    return out;
  }

  // The text of a tools/call reply, with "!" in front when the result has "isError".
  std::string ToolText(std::string_view name_and_arguments) {
    // The params text is spliced in verbatim, so cases can pass null, arrays, repeated or mistyped
    // members.
    const std::string reply = Reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" +
                                    std::string(name_and_arguments) + "}");
    JsonValue value;
    support::JsonReadError error;
    EXPECT_TRUE(support::read_json(reply, value, error)) << reply;
    const JsonValue* result = value.find("result");
    // An error reply has no result; returning it whole behind a marker makes the mismatch readable
    // in the failure message.
    if (result == nullptr) return "NO RESULT " + reply;
    const JsonValue* is_error = result->find("isError");
    const JsonValue& item = result->find("content")->as_array().at(0);
    EXPECT_EQ(item.find("type")->as_string(), "text");
    return (is_error != nullptr && is_error->as_bool() ? "!" : "") + item.find("text")->as_string();
  }

  template <typename Record>
  static std::string Pretty(const Record& record) {
    std::string text;
    // Tool results are expected to be the engine record in the pretty layout, so this builds that
    // same text for comparison.
    support::JsonWriter w(text, support::JsonWriter::Layout::kPretty);
    engine::write_json(w, record);
    return text;
  }

  engine::FixedClockEngine engine_{std::string(64, 'a'),
                                   support::WallTime(std::chrono::seconds(kFixedEpoch))};
};

// The answer never changes: it ignores the client's protocolVersion and capabilities and accepts
// jsonrpc 1.0 and members in any order. The result's members come out sorted by key, capabilities
// before protocolVersion before serverInfo.
TEST_F(McpDispatchTest, InitializeAnnouncesTheServerWhateverWasAsked) {
  const std::string expected =
      R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":)"
      R"("2024-11-05","serverInfo":{"name":"orvane_kestrix","version":"1.0.0"}}})";
  EXPECT_EQ(Reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"), expected);
  EXPECT_EQ(Reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                  R"({"protocolVersion":"2025-06-18","capabilities":{}}})"),
            expected);
  EXPECT_EQ(Reply(R"({"jsonrpc":"1.0","method":"initialize","id":1})"), expected);
}

// The five tools come in catalogue order, and each entry's keys are sorted: description,
// inputSchema, name, and within a schema properties, required, type. The status tool takes no
// arguments, so its schema has no required member.
TEST_F(McpDispatchTest, ToolsListGivesTheCatalogueInOrder) {
  const std::string reply = Reply(R"({"jsonrpc":"2.0","id":"L","method":"tools/list"})");
  ASSERT_TRUE(reply.starts_with(R"({"jsonrpc":"2.0","id":"L","result":{"tools":[)")) << reply;
  EXPECT_NE(reply.find(R"({"description":"Get real-time operational status of all 8 Kestrix )"
                       R"(services (Proxy, Cache, WAF, Rate Limiter, Analytics, Image Booster, )"
                       R"(Hot Backup, Search).","inputSchema":{"properties":{},"type":"object"},)"
                       R"("name":"kestrix_status"})"),
            std::string::npos);
  EXPECT_NE(reply.find(R"("inputSchema":{"properties":{"domain":{"description":"Domain name, )"
                       R"(e.g. store.example.com","type":"string"},"path":{"description":)"
                       R"("Optional URI path, e.g. /shop or /blog","type":"string"}},)"
                       R"("required":["domain"],"type":"object"},"name":"kestrix_purge_cache"})"),
            std::string::npos);
  EXPECT_NE(reply.find(R"("properties":{"body":{"description":"Body payload","type":"string"},)"
                       R"("path":{"description":"Request path","type":"string"},"query":)"
                       R"({"description":"Query string","type":"string"},"user_agent":)"
                       R"({"description":"User agent string","type":"string"}},"required":)"
                       R"(["path"],"type":"object"},"name":"kestrix_waf_inspect"})"),
            std::string::npos);
  EXPECT_NE(
      reply.find(R"({"description":"Trigger an instant 2-second encrypted hot snapshot )"
                 R"(backup of website files and database state.","inputSchema":)"
                 R"({"properties":{"bucket":{"description":"Target storage bucket name",)"
                 R"("type":"string"},"domain":{"description":"Domain name","type":"string"}},)"
                 R"("required":["domain"],"type":"object"},"name":"kestrix_backup_hot"})"),
      std::string::npos);
  EXPECT_NE(reply.find(R"({"description":"Run typo-tolerant in-memory inverted index query across )"
                       R"(product catalog and posts.","inputSchema":{"properties":{"query":)"
                       R"({"description":"Search keyword or typo string","type":"string"}},)"
                       R"("required":["query"],"type":"object"},"name":"kestrix_search"}]}})"),
            std::string::npos);

  JsonValue value;
  support::JsonReadError error;
  ASSERT_TRUE(support::read_json(reply, value, error));
  const auto& tools = value.find("result")->find("tools")->as_array();
  ASSERT_EQ(tools.size(), 5u);
  const char* names[] = {"kestrix_status", "kestrix_purge_cache", "kestrix_waf_inspect",
                         "kestrix_backup_hot", "kestrix_search"};
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].find("name")->as_string(), names[i]);
    EXPECT_EQ(tool_catalogue()[i].name, names[i]);
  }
  EXPECT_EQ(tools[0].find("inputSchema")->find("required"), nullptr);
}

TEST_F(McpDispatchTest, UnknownMethodsAreNotFoundAndPingIsAnswered) {
  // Method names match exactly, so case variants, the empty name and unhandled methods, including
  // a notification name sent with an id, all get -32601.
  for (const std::string_view method :
       {"Initialize", "tools/List", "notifications/initialized", "", "resources/list"}) {
    EXPECT_EQ(Reply(R"({"jsonrpc":"2.0","id":9,"method":")" + std::string(method) + "\"}"),
              R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})")
        << method;
  }
  EXPECT_EQ(Reply(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":"p","result":{}})");
}

// An id passes through the generic JSON value and is written back from it. Integers keep their
// form while they fit 64 bits, up to 18446744073709551615; one past that, or below the smallest
// signed 64-bit value, becomes a double, as do -0 and 1E2, written as -0.0 and 100.0. Object keys
// come back sorted with a repeated key keeping its last value, escapes are decoded, é is written
// as raw UTF-8 while the newline is escaped again, and whitespace is dropped.
TEST_F(McpDispatchTest, IdsComeBackWithTheirTypeAndValue) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("a1")", R"("a1")"},
      {"7", "7"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.0", "1.0"},
      {"true", "true"},
      {"[2,\"x\"]", "[2,\"x\"]"},
      {R"({"b":1,"a":{"d":1,"c":2}})", R"({"a":{"c":2,"d":1},"b":1})"},
      {R"("\u00e9\n")", "\"\xc3\xa9\\n\""},
      {"-0", "-0.0"},
      {"1E2", "100.0"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {R"( [ {"\u0062":1,"a":2,"a":[]} , { } ] )", R"([{"a":[],"b":1},{}])"},
  };
  for (const auto& [id, echoed] : cases) {
    EXPECT_EQ(Reply(R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(id) + "}"),
              R"({"jsonrpc":"2.0","id":)" + std::string(echoed) + R"(,"result":{}})")
        << id;
  }
}

// Anything but an object with a string name gives an empty tool name; a string name is compared
// exactly, so case or a trailing space misses, and an escaped quote is decoded into the reported
// name.
TEST_F(McpDispatchTest, UnknownAndMissingToolNamesAreToolErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "!Unknown tool: "},
      {"{}", "!Unknown tool: "},
      {R"({"name":5})", "!Unknown tool: "},
      {R"(["kestrix_status"])", "!Unknown tool: "},
      {R"({"name":"KESTRIX_STATUS"})", "!Unknown tool: KESTRIX_STATUS"},
      {R"({"name":"kestrix_status "})", "!Unknown tool: kestrix_status "},
      {R"({"name":"x\"y"})", "!Unknown tool: x\"y"},
  };
  for (const auto& [params, text] : cases) EXPECT_EQ(ToolText(params), text) << params;
  // Without params at all.
  EXPECT_EQ(Reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Unknown tool: ","type":)"
            R"("text"}],"isError":true}})");
  // A known tool's result has no isError member at all.
  EXPECT_EQ(Reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                  R"("kestrix_search","arguments":{"query":"zzzzzz"}}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"[]","type":"text"}]}})");
}

// Anything other than a string member spelled exactly query inside an object arguments counts as
// no query and answers the same as a search for the empty string.
TEST_F(McpDispatchTest, SearchReadsOnlyAStringQuery) {
  const std::string all = Pretty(engine_->search_catalog(""));
  const std::string wordpress = Pretty(engine_->search_catalog("wordpres"));
  ASSERT_NE(wordpress, "[]");
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"name":"kestrix_search","arguments":{"query":"wordpres"}})", wordpress},
      {R"({"name":"kestrix_search","arguments":{"query":42}})", all},
      {R"({"name":"kestrix_search","arguments":{"query":null}})", all},
      {R"({"name":"kestrix_search","arguments":"wordpres"})", all},
      {R"({"name":"kestrix_search","arguments":["wordpres"]})", all},
      {R"({"name":"kestrix_search"})", all},
      {R"({"name":"kestrix_search","arguments":{"Query":"wordpres"}})", all},
  };
  for (const auto& [params, text] : cases) EXPECT_EQ(ToolText(params), text) << params;
}

// Of the params only "name" and "arguments" count, and of the arguments only the tool's own
// properties; a repeated member counts with its last value (whatever its type), as in a generic
// object; keys and values may be escaped.
TEST_F(McpDispatchTest, ToolCallsReadTheLastNameAndArguments) {
  const std::string all = Pretty(engine_->search_catalog(""));
  const std::string wordpress = Pretty(engine_->search_catalog("wordpres"));
  // For example a name followed by name 5 ends with a non-string name and so an empty unknown
  // name, and a query nested under another member or a name inside the arguments changes nothing.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"name":"kestrix_search","name":"nope"})", "!Unknown tool: nope"},
      {R"({"name":"nope","name":"kestrix_search"})", all},
      {R"({"name":"kestrix_search","name":5})", "!Unknown tool: "},
      {R"({"name":"kestrix_search","name":null})", "!Unknown tool: "},
      {R"({"name":"kestrix_search","arguments":{"query":"wordpres"}})", wordpress},
      {R"({"arguments":{"query":"wordpres"},"name":"kestrix_search"})", wordpress},
      {R"({"name":"kestrix_search","arguments":{"query":"wordpres","query":7}})", all},
      {R"({"name":"kestrix_search","arguments":{"query":7,"query":"wordpres"}})", wordpress},
      {R"({"name":"kestrix_search","arguments":{"query":"x"},"arguments":5})", all},
      {R"({"name":"kestrix_search","arguments":5,"arguments":{"query":"wordpres"}})", wordpress},
      {R"({"name":"kestrix_search","arguments":{"x":{"query":"no"},"query":"wordpres",)"
       R"("y":[{"query":"no"}],"name":"kestrix_status"}})",
       wordpress},
      {R"({"name":"kestrix_search","arguments":{"x":{"query":"wordpres"}}})", all},
      {R"({"name":"kestrix_search","query":"wordpres"})", all},
      {R"({"arguments":{"name":"kestrix_search"}})", "!Unknown tool: "},
      {R"({"name":"kestrix_search","arguments":{"query":"wordpres"},"extra":[1e300,{"a":"b"}]})",
       wordpress},
      {R"({"name":"\"kestrix_search\""})", "!Unknown tool: \"kestrix_search\""},
  };
  for (const auto& [params, text] : cases) EXPECT_EQ(ToolText(params), text) << params;
}

// A missing or non-string argument falls back to path /, an empty query, the default user agent
// and an empty body, and the text must be the pretty-printed verdict classify_request gives for
// those four values.
TEST_F(McpDispatchTest, WafInspectUsesDefaultsForMissingOrMistypedArguments) {
  const std::pair<std::string_view, engine::WafVerdict> cases[] = {
      {R"({"name":"kestrix_waf_inspect"})", engine::classify_request("/", "", "Mozilla/5.0", "")},
      {R"({"name":"kestrix_waf_inspect","arguments":{"path":7,"user_agent":false}})",
       engine::classify_request("/", "", "Mozilla/5.0", "")},
      {R"({"name":"kestrix_waf_inspect","arguments":{"query":"id=1' OR '1'='1"}})",
       engine::classify_request("/", "id=1' OR '1'='1", "Mozilla/5.0", "")},
      {R"({"name":"kestrix_waf_inspect","arguments":{"path":"/../../etc/passwd"}})",
       engine::classify_request("/../../etc/passwd", "", "Mozilla/5.0", "")},
      {R"({"name":"kestrix_waf_inspect","arguments":{"user_agent":"sqlmap/1.7"}})",
       engine::classify_request("/", "", "sqlmap/1.7", "")},
      {R"({"name":"kestrix_waf_inspect","arguments":{"body":"<script>alert(1)</script>"}})",
       engine::classify_request("/", "", "Mozilla/5.0", "<script>alert(1)</script>")},
  };
  int blocked = 0;
  for (const auto& [params, verdict] : cases) {
    EXPECT_EQ(ToolText(params), Pretty(verdict)) << params;
    blocked += verdict.is_blocked ? 1 : 0;
  }
  // At least three cases must block so the count below checks something; only blocked inspections
  // add to blocked_threats_count.
  EXPECT_GE(blocked, 3);
  // The inspections went through the engine: they show in the status tool.
  EXPECT_EQ(engine_->status_snapshot().blocked_threats_count, static_cast<std::uint64_t>(blocked));
  // The status tool ignores its arguments and returns the pretty-printed snapshot.
  EXPECT_EQ(ToolText(R"({"name":"kestrix_status","arguments":{"x":1}})"),
            Pretty(engine_->status_snapshot()));
}

TEST_F(McpDispatchTest, BackupSnapshotsTheSampleDomainByDefault) {
  // Expected records use the payload name SNAPSHOT_PAYLOAD_AUTOMATED and the fixed clock; a
  // non-string bucket falls back to the default bucket just as a missing one does.
  const auto expected = [](std::string_view domain, std::string_view bucket) {
    return Pretty(engine::make_snapshot_record(domain, "SNAPSHOT_PAYLOAD_AUTOMATED", bucket,
                                               static_cast<std::uint64_t>(kFixedEpoch)));
  };
  EXPECT_EQ(ToolText(R"({"name":"kestrix_backup_hot"})"),
            expected("store.example.com", "telmira-vault"));
  EXPECT_EQ(ToolText(R"({"name":"kestrix_backup_hot","arguments":{"domain":"a.test","bucket":1}})"),
            expected("a.test", "telmira-vault"));
  EXPECT_EQ(
      ToolText(R"({"name":"kestrix_backup_hot","arguments":{"domain":"a.test","bucket":"b"}})"),
      expected("a.test", "b"));
  const auto backups = engine_->status_snapshot().recent_backups;
  // Index 0 is the first call's record, with the default domain; its byte count 26 is the length
  // of SNAPSHOT_PAYLOAD_AUTOMATED.
  ASSERT_EQ(backups.size(), 3u);
  EXPECT_EQ(backups[0].original_bytes_count, 26u);
  EXPECT_EQ(backups[0].domain_name, "store.example.com");
}

// fill puts /, /shop and /blog in the cache for both domains, six entries, and runs once. With the
// default store.example.com, /shop goes, a repeat finds nothing, a non-string path then purges the
// two entries left for that domain, and other.test loses all three, leaving the cache empty.
TEST_F(McpDispatchTest, PurgeRemovesADomainOrOnePage) {
  engine::RamCache& cache = engine_.ram_cache();
  const auto fill = [&] {
    for (const char* path : {"/", "/shop", "/blog"}) {
      cache.insert(engine::cache_key("store.example.com", path), {});
      cache.insert(engine::cache_key("other.test", path), {});
    }
  };
  fill();
  EXPECT_EQ(ToolText(R"({"name":"kestrix_purge_cache","arguments":{"path":"/shop"}})"),
            "Successfully purged 1 cache entries for domain 'store.example.com'");
  EXPECT_EQ(ToolText(R"({"name":"kestrix_purge_cache","arguments":{"path":"/shop"}})"),
            "Successfully purged 0 cache entries for domain 'store.example.com'");
  // A path that is not a string counts as no path: the whole domain goes.
  EXPECT_EQ(ToolText(R"({"name":"kestrix_purge_cache","arguments":{"path":3}})"),
            "Successfully purged 2 cache entries for domain 'store.example.com'");
  EXPECT_EQ(ToolText(R"({"name":"kestrix_purge_cache","arguments":{"domain":"other.test"}})"),
            "Successfully purged 3 cache entries for domain 'other.test'");
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace kestrix::mcp
