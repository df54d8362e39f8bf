/*
 * Tests read_json_rpc_request, which turns one line of text into a JsonRpcRequest or fills a
 * JsonReadError with a message and a position. Read flattens either outcome into one string, so
 * each test is a table of input lines and expected strings checked in a loop. The tables cover the
 * object form and the four-element positional form, the raw text kept for id and params, error
 * messages with their line and column, and the nesting limit. One test feeds values through
 * support::read_json first, and the request reader must report the same error at the same place,
 * shifted by the text before the value.
 */
#include <gtest/gtest.h>

#include <string>

#include "mcp/json_rpc.hpp"

namespace kestrix::mcp {
namespace {

// "jsonrpc|id|method|params" with absent members as "-" (the id and the params as their text in
// the line), or "ERROR <message>".
std::string Read(std::string_view line) {
  // Default-constructed each call, so no field carries over from an earlier case.
  JsonRpcRequest request;
  support::JsonReadError error;
  // On failure the partly filled request is ignored and only the error text is compared.
  if (!read_json_rpc_request(line, request, error)) return "ERROR " + error.to_string();
  // Maps an empty id or params to "-". A JSON null id or params ends up empty, so null and absent
  // print alike. A string id keeps its quotes, so "null" as a string prints with quotes and stays
  // distinct.
  const auto text = [](std::string_view value) {
    return value.empty() ? std::string("-") : std::string(value);
  };
  return request.jsonrpc + "|" + text(request.id) + "|" + request.method + "|" +
         text(request.params);
}

// Both views point into string literals, so the case arrays own nothing and never dangle.
struct Case {
  std::string_view line;
  std::string_view expected;
};

// The cases show that duplicate keys inside an id value are accepted, because only request members
// are checked for repeats. Member names are case-sensitive, so "Method" and "ID" are skipped as
// unknown. An unknown member holding 1e999 is also skipped without the range error that params
// would get.
TEST(JsonRpcRequestTest, ReadsObjectAndPositionalForms) {
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "2.0|1|tools/list|-"},
      {R"({"method":"m","jsonrpc":"1.0"})", "1.0|-|m|-"},
      {R"({"jsonrpc":"2.0","id":null,"method":"m","params":null})", "2.0|-|m|-"},
      {R"({"jsonrpc":"2.0","id":"a1","method":"m","params":{"b":[1,{"y":2,"x":1}],"a":true}})",
       R"(2.0|"a1"|m|{"b":[1,{"y":2,"x":1}],"a":true})"},
      {R"({"jsonrpc":"2.0","id":-7,"method":"m"})", "2.0|-7|m|-"},
      {R"({"jsonrpc":"2.0","id":2.5,"method":"m"})", "2.0|2.5|m|-"},
      {R"({"jsonrpc":"2.0","id":[1,"x"],"method":"m"})", R"(2.0|[1,"x"]|m|-)"},
      {R"({"jsonrpc":"2.0","id":{"k":1,"k":2},"method":"m"})", R"(2.0|{"k":1,"k":2}|m|-)"},
      {R"({"jsonrpc":"2.0","id":false,"method":"m"})", "2.0|false|m|-"},
      // Escaped member names are the same names; unknown members are skipped whatever they hold.
      {R"({"json\u0072pc":"2.0","meth\u006fd":"m\u00e9"})", "2.0|-|m\xc3\xa9|-"},
      {R"({"x":[1,{"y":1e999}],"jsonrpc":"2.0","method":"m","Method":5,"ID":7})", "2.0|-|m|-"},
      {" \t{ \"jsonrpc\" : \"2.0\" , \"method\" : \"m\" } \t", "2.0|-|m|-"},
      {R"(["2.0",1,"tools/list",null])", "2.0|1|tools/list|-"},
      {R"(["2.0",null,"m",{"a":1}])", R"(2.0|-|m|{"a":1})"},
  };
  // Streaming the input line into the failure message names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(Read(c.line), c.expected) << c.line;
}

// The id and the params are kept as the exact text of their value, from its first byte to its
// last, with the white space inside it and none around it.
TEST(JsonRpcRequestTest, IdAndParamsAreTheTextOfTheirValue) {
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"m","params": [ 1 , "a\"]" , {"k" :null} ] })",
       R"(2.0|-|m|[ 1 , "a\"]" , {"k" :null} ])"},
      {R"({"params":"null","jsonrpc":"2.0","method":"m"})", R"(2.0|-|m|"null")"},
      {R"({"params":"\u00e9","jsonrpc":"2.0","method":"m"})", R"(2.0|-|m|"\u00e9")"},
      {R"({"jsonrpc":"2.0","method":"m","params":-0.5e-3})", "2.0|-|m|-0.5e-3"},
      {R"({"jsonrpc":"2.0","method":"m","params":false})", "2.0|-|m|false"},
      {R"({"jsonrpc":"2.0","method":"m","params":{}})", "2.0|-|m|{}"},
      {R"({"jsonrpc":"2.0","method":"m","params":{"a":1,"a":2}})", R"(2.0|-|m|{"a":1,"a":2})"},
      {R"({"jsonrpc":"2.0","method":"m","params": null })", "2.0|-|m|-"},
      {R"(["2.0",1,"m",  [1,2]  ])", "2.0|1|m|[1,2]"},
      {R"(["2.0",1,"m",null])", "2.0|1|m|-"},
      {R"({"jsonrpc":"2.0","method":"m","id": { "b" : [ 1.0 ] , "a" : -0 } })",
       R"(2.0|{ "b" : [ 1.0 ] , "a" : -0 }|m|-)"},
      {R"({"jsonrpc":"2.0","method":"m","id":"null"})", R"(2.0|"null"|m|-)"},
      {R"(["2.0", 1E2 ,"m",null])", "2.0|1E2|m|-"},
      {R"(["2.0", null ,"m",null])", "2.0|-|m|-"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.line), c.expected) << c.line;
}

// Columns are 1-based byte positions. In {"jsonrpc":"2.0","id":1,"id":2,...} the second "id" key
// spans columns 25 to 28, so its duplicate is reported at 28.
TEST(JsonRpcRequestTest, RecordErrorsNameWhatWasFoundAndWhere) {
  // Among the number cases, 18446744073709551616 is one past the unsigned 64-bit range, so it is
  // shown as a floating point rounded to 18446744073709552000. -9223372036854775808 still fits and
  // stays an integer. "2.0" prints as `2`. In the positional form, anything after the fourth
  // element's comma is reported at the next byte, column 28 in these lines.
  const Case cases[] = {
      // Missing members: at the closing bracket, jsonrpc before method.
      {"{}", "missing field `jsonrpc` at line 1 column 2"},
      {R"({"method":"m"})", "missing field `jsonrpc` at line 1 column 14"},
      {R"({"jsonrpc":"2.0"})", "missing field `method` at line 1 column 17"},
      {R"({"jsonrpc":"2.0","id":1})", "missing field `method` at line 1 column 24"},
      // Repeated members: at the key's closing quote plus the white space after it.
      {R"({"jsonrpc":"2.0","method":"a","params":1,"params" :2})",
       "duplicate field `params` at line 1 column 50"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})",
       "duplicate field `id` at line 1 column 28"},
      {R"({"id":null,"id":null,"jsonrpc":"2.0","method":"x"})",
       "duplicate field `id` at line 1 column 15"},
      // Wrong types: the last byte of a scalar, the byte before an array or object. Members are
      // checked in order, so a wrong method type wins over the missing jsonrpc.
      {R"({"method":[1],"jsonrpc":"2.0"})",
       "invalid type: sequence, expected a string at line 1 column 10"},
      {R"({"method":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"jsonrpc":1.0,"method":"x"})",
       "invalid type: floating point `1`, expected a string at line 1 column 14"},
      {R"({"jsonrpc":"2.0","method":{}})",
       "invalid type: map, expected a string at line 1 column 26"},
      {R"({"jsonrpc":"2.0","method":null})",
       "invalid type: null, expected a string at line 1 column 30"},
      {R"({"jsonrpc":true,"method":"m"})",
       "invalid type: boolean `true`, expected a string at line 1 column 15"},
      {R"([{"jsonrpc":"2.0","method":"a","id":1}])",
       "invalid type: map, expected a string at line 1 column 1"},
      {R"([1,2,"m",null])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(["2.0",2,3,null])", "invalid type: integer `3`, expected a string at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected struct JsonRpcRequest at line 1 column 1"},
      {"-0",
       "invalid type: floating point `-0`, expected struct JsonRpcRequest at line 1 column 2"},
      {"2.0",
       "invalid type: floating point `2`, expected struct JsonRpcRequest at line 1 column 3"},
      {"-1.5e3",
       "invalid type: floating point `-1500`, expected struct JsonRpcRequest at line 1 column 6"},
      {"1e20",
       "invalid type: floating point `100000000000000000000`, expected struct JsonRpcRequest at "
       "line 1 column 4"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709552000`, expected struct JsonRpcRequest at "
       "line 1 column 20"},
      {"-9223372036854775808",
       "invalid type: integer `-9223372036854775808`, expected struct JsonRpcRequest at line 1 "
       "column 20"},
      {R"("x\ty")",
       R"(invalid type: string "x\ty", expected struct JsonRpcRequest at line 1 column 6)"},
      {"null", "invalid type: null, expected struct JsonRpcRequest at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected struct JsonRpcRequest at line 1 column 5"},
      // Positional form: too few elements at the closing bracket, a fifth one is trailing.
      {"[]", "invalid length 0, expected struct JsonRpcRequest with 4 elements at line 1 column 2"},
      {R"(["2.0",1,"tools/list"])",
       "invalid length 3, expected struct JsonRpcRequest with 4 elements at line 1 column 22"},
      {R"(["2.0",1,"tools/list",null,5])", "trailing characters at line 1 column 28"},
      {R"(["2.0",1,"tools/list",null,])", "trailing comma at line 1 column 28"},
      {R"(["2.0",1,"tools/list",null x])", "trailing characters at line 1 column 28"},
  };
  // Expected messages are written without the prefix Read adds, so it is added here.
  for (const Case& c : cases) EXPECT_EQ(Read(c.line), "ERROR " + std::string(c.expected)) << c.line;
}

// Errors caused by the text ending point at its last byte, not one past it. The unclosed object is
// 29 bytes long and fails at column 29, and "[" fails at column 1.
TEST(JsonRpcRequestTest, SyntaxErrorsInsideRequests) {
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"a"}{"jsonrpc":"2.0","method":"b"})",
       "trailing characters at line 1 column 31"},
      {R"({"jsonrpc":"2.0","method":"x")", "EOF while parsing an object at line 1 column 29"},
      {R"({"jsonrpc":"2.0","method":"x)", "EOF while parsing a string at line 1 column 28"},
      {R"({"jsonrpc":)", "EOF while parsing a value at line 1 column 11"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"jsonrpc":"2.0","method":"x","params":nul)",
       "EOF while parsing a value at line 1 column 42"},
      {R"({"jsonrpc" "2.0"})", "expected `:` at line 1 column 12"},
      {R"({"jsonrpc":"2.0" "method":"x"})", "expected `,` or `}` at line 1 column 18"},
      {R"({"jsonrpc":"2.0","method":"x","params":[1 2]})",
       "expected `,` or `]` at line 1 column 43"},
      {R"({"jsonrpc":"2.0","method":"x","params":tru})", "expected ident at line 1 column 43"},
      {R"({"jsonrpc":"2.0","method":"x","params":x})", "expected value at line 1 column 40"},
      {R"({"jsonrpc":"2.0","method":"\x"})", "invalid escape at line 1 column 29"},
      {R"({"jsonrpc":"2.0","method":"\u00"})", "invalid escape at line 1 column 32"},
      {R"({"jsonrpc":"2.0","method":"\u0)", "EOF while parsing a string at line 1 column 30"},
      {R"({"jsonrpc":"2.0","method":"x","params":01})", "invalid number at line 1 column 41"},
      {R"({"jsonrpc":"2.0","method":"x","params":-})", "invalid number at line 1 column 41"},
      {R"({"jsonrpc":"2.0","method":"x","params":1e999})",
       "number out of range at line 1 column 44"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 29"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"jsonrpc":"2.0","method":"\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 33"},
      {R"({"jsonrpc":"2.0","method":"\ud800\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 39"},
      {R"({"jsonrpc":"2.0","method":"\ud800"})",
       "unexpected end of hex escape at line 1 column 34"},
      {R"({"jsonrpc":"2.0",})", "trailing comma at line 1 column 18"},
      {R"({"jsonrpc":"2.0","method":"x","params":[1,]})", "trailing comma at line 1 column 43"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.line), "ERROR " + std::string(c.expected)) << c.line;
}

// The id and the params are checked by exactly the rules of a value that is read (numbers beyond
// the double range included), at the same positions, though they are not built. (Errors at the
// end of the text are left out: in a request the text goes on after the value.)
TEST(JsonRpcRequestTest, IdAndParamsAreCheckedLikeAnyValue) {
  const std::string_view values[] = {
      "[1 2]",
      "[1,]",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{\"a\":1 \"b\":2}",
      "{1:2}",
      "{\"a\\x\":1}",
      "{\"a\":[\"\\ud800\"]}",
      "[\"\\udc00\"]",
      "[\"\\u12\"]",
      "\"a\tb\"",
      "[tru]",
      "[-]",
      "[01]",
      "[1.]",
      "[1e+]",
      "[1e999]",
      "{\"k\":[-1e309]}",
      "[1e99999999999]",
      "[\"\xc3\xa9\", x]",
      "[\"\xc3\"]",
  };
  // The same values go through params and id, two separate code paths that must agree.
  for (const std::string_view member : {"params", "id"}) {
    // The prefix ends just before the value. For params it is 39 bytes, for id 35.
    const std::string prefix = R"({"jsonrpc":"2.0","method":"x",")" + std::string(member) + "\":";
    for (const std::string_view value : values) {
      support::JsonValue read;
      support::JsonReadError expected;
      // Stops the test if a value were accepted on its own, since the shifted expectation would
      // then mean nothing.
      ASSERT_FALSE(support::read_json(value, read, expected)) << value;
      expected.column += prefix.size();
      // The closing brace is appended only so the line would be a whole object. Every value fails
      // before it is reached.
      EXPECT_EQ(Read(prefix + std::string(value) + "}"), "ERROR " + expected.to_string())
          << member << " " << value;
    }
  }
}

// The request is level 1; params may add 126 more levels, the 128th is refused at its bracket,
// also inside skipped members.
TEST(JsonRpcRequestTest, DepthLimitCountsTheRequest) {
  // "unknown" exercises the path where a member is skipped rather than kept, which must still
  // count depth.
  for (const std::string_view member : {"params", "id", "unknown"}) {
    const std::string prefix = R"({"jsonrpc":"2.0","method":"x",")" + std::string(member) + "\":";
    // Builds a line whose member value is `levels` nested empty arrays.
    const auto line = [&](int levels) {
      return prefix + std::string(static_cast<std::size_t>(levels), '[') +
             std::string(static_cast<std::size_t>(levels), ']') + "}";
    };
    // The outer object plus 126 arrays makes 127 levels, which is accepted.
    EXPECT_EQ(Read(line(126)).substr(0, 4), "2.0|") << member;
    // With 127 arrays the last '[' opens level 128 and is reported at its own column. For params
    // that is 39 + 127 = 166.
    EXPECT_EQ(Read(line(127)), "ERROR recursion limit exceeded at line 1 column " +
                                   std::to_string(prefix.size() + 127))
        << member;
  }
  // The positional array is itself level 1, so 126 nested arrays as params also reach 127 levels.
  std::string positional = R"(["2.0",1,"m",)" + std::string(126, '[') + std::string(126, ']') + "]";
  // Only the start of the result is compared, because the full params text is long and was already
  // checked by the object cases.
  EXPECT_EQ(Read(positional).substr(0, 6), "2.0|1|");
}

}  // namespace
}  // namespace kestrix::mcp
