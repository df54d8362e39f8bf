// Many clients hit the WAF, backup, analytics and status routes of one in-process HUD server at
// once, over real loopback sockets. Afterwards the engine's counters and lists must agree with the
// answers the clients got: the blocked count equals the number of blocked answers, the vault holds
// the 50 newest backups, page views equal the hits sent, every request was counted.
// Built with ThreadSanitizer (make test-tsan) this is the server's data-race check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/fleet_engine.hpp"
#include "fixtures/loopback_client.hpp"
#include "hud/server.hpp"
#include "support/json.hpp"
#include "support/json_reader.hpp"

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr int kRoundsPerClient = 8;  // each round sends one request of every kind below

using testing::HttpAnswer;

// One request on a fresh connection; an empty status line when the server did not answer.
HttpAnswer exchange(std::uint16_t port, std::string_view method, std::string_view target,
                    std::string_view body) {
  return testing::exchange(
      port, testing::http_request(method, target, body, "Content-Type: application/json\r\n"));
}

support::JsonValue parse(const std::string& text) {
  support::JsonValue v;
  support::JsonReadError error;
  EXPECT_TRUE(support::read_json(text, v, error)) << error.to_string() << " in " << text;
  return v;
}

struct Backup {
  std::string domain;
  Clock::time_point sent;
  Clock::time_point answered;
};

TEST(HudConcurrencyTest, CountersAndListsMatchTheAnswers) {
  auto engine = engine::build_fleet_engine(std::string(64, 'c'));
  hud::HudServer server(
      *engine,
      hud::HudServerOptions{.port = 0, .read_timeout = 10s, .write_timeout = 10s, .threads = 4});
  ASSERT_FALSE(server.bind());
  std::thread runner([&] { server.run(); });
  const std::uint16_t port = server.port();

  std::atomic<std::uint64_t> blocked_answers{0};
  std::atomic<std::uint64_t> clean_answers{0};
  std::atomic<std::uint64_t> hits_answered{0};
  std::atomic<std::uint64_t> requests_sent{0};
  std::atomic<std::uint64_t> failures{0};
  std::mutex backups_mu;
  std::vector<Backup> backups;

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRoundsPerClient; ++r) {
        const std::string tag = std::to_string(c) + "-" + std::to_string(r);
        auto count = [&](const HttpAnswer& a) {
          requests_sent.fetch_add(1);
          if (a.status_line != "HTTP/1.1 200 OK") failures.fetch_add(1);
        };

        // A blocked inspection (traversal) and a clean one.
        HttpAnswer a = exchange(port, "POST", "/api/waf-inspect",
                                R"({"path":"/files/../../etc/passwd","query":"c=)" + tag + R"("})");
        count(a);
        if (a.body.find(R"("is_blocked":true)") != std::string::npos) blocked_answers.fetch_add(1);
        a = exchange(port, "POST", "/api/waf-inspect",
                     R"({"path":"/products/)" + tag + R"(","user_agent":"Mozilla/5.0"})");
        count(a);
        if (a.body.find(R"("is_blocked":false)") != std::string::npos) clean_answers.fetch_add(1);

        // A backup of a domain no other request uses.
        Backup b{"site-" + tag + ".example", Clock::now(), {}};
        a = exchange(port, "POST", "/api/backup", R"({"domain":")" + b.domain + R"("})");
        b.answered = Clock::now();
        count(a);
        if (!a.body.empty()) {
          const support::JsonValue record = parse(a.body);
          const support::JsonValue* domain = record.find("domain_name");
          EXPECT_TRUE(domain != nullptr && *domain == support::JsonValue(b.domain)) << a.body;
        }
        {
          std::lock_guard lock(backups_mu);
          backups.push_back(b);
        }

        // A page hit.
        a = exchange(port, "POST", "/api/analytics/hit",
                     R"({"path":"/p/)" + std::to_string(c) + R"(","ip":"10.0.0.)" +
                         std::to_string(c) + R"("})");
        count(a);
        if (a.body == R"({"recorded":true})") hits_answered.fetch_add(1);

        // A status read while the others write; it must always be whole JSON.
        a = exchange(port, "GET", "/api/status", "");
        count(a);
        const support::JsonValue status = parse(a.body);
        EXPECT_TRUE(status.find("blocked_threats_count") != nullptr) << a.body;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  server.stop();
  runner.join();

  EXPECT_EQ(failures.load(), 0u);
  const std::uint64_t rounds = kClients * kRoundsPerClient;
  EXPECT_EQ(blocked_answers.load(), rounds);
  EXPECT_EQ(clean_answers.load(), rounds);
  EXPECT_EQ(hits_answered.load(), rounds);

  const engine::StatusSnapshot snap = engine->status_snapshot();
  EXPECT_EQ(snap.blocked_threats_count, blocked_answers.load());
  EXPECT_EQ(snap.recent_threats.size(),
            std::min<std::size_t>(blocked_answers.load(), engine::kRecentThreatsCapacity));
  EXPECT_EQ(snap.total_pageviews, hits_answered.load());
  EXPECT_EQ(snap.unique_visitors, static_cast<std::uint64_t>(kClients));
  EXPECT_EQ(snap.total_requests, requests_sent.load());

  // The vault keeps exactly the 50 newest backups: 50 distinct domains that were all sent, and no
  // kept backup is older than one that was dropped (a backup answered before another was sent
  // is the older of the two).
  const std::vector<engine::SnapshotRecord> kept = engine->vault().list_snapshots();
  ASSERT_EQ(kept.size(), engine::BackupVault::kCapacity);
  std::set<std::string> kept_domains;
  for (const engine::SnapshotRecord& r : kept) kept_domains.insert(r.domain_name);
  EXPECT_EQ(kept_domains.size(), kept.size());
  std::set<std::string> sent_domains;
  for (const Backup& b : backups) sent_domains.insert(b.domain);
  for (const std::string& d : kept_domains) EXPECT_TRUE(sent_domains.contains(d)) << d;
  for (const Backup& older : backups) {
    if (!kept_domains.contains(older.domain)) continue;
    for (const Backup& newer : backups) {
      if (older.answered < newer.sent) {
        EXPECT_TRUE(kept_domains.contains(newer.domain))
            << newer.domain << " was sent after " << older.domain
            << " was answered, yet only the older one was kept";
      }
    }
  }
}

}  // namespace
}  // namespace kestrix
