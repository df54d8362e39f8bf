/*
 * Tests snapshot records from the backup vault. make_snapshot_record derives the snapshot id and
 * storage URI from the domain, bucket and epoch, and records the payload size and SHA-256 hex.
 * write_json writes the fields in a fixed order. The engine keeps only the newest 50 records.
 */
#include "engine/backup_vault.hpp"

#include <gtest/gtest.h>

#include "fixtures/engine_fixture.hpp"
#include "support/sha256.hpp"

namespace kestrix::engine {
namespace {

TEST(BackupVaultTest, SnapshotNaming) {
  const struct {
    std::string_view domain, bucket, id, uri;
  } cases[] = {
      {"alpha.beta.gamma", "vault-one", "snap_alpha_beta_gamma_1700000000",
       "r2://vault-one/alpha.beta.gamma/snap_alpha_beta_gamma_1700000000.enc.tar"},
      {"Alpha.Beta", "b", "snap_Alpha_Beta_1700000000",
       "r2://b/Alpha.Beta/snap_Alpha_Beta_1700000000.enc.tar"},
      {"", "b", "snap__1700000000", "r2://b//snap__1700000000.enc.tar"},
      {"a b/c.d", "", "snap_a b/c_d_1700000000", "r2:///a b/c.d/snap_a b/c_d_1700000000.enc.tar"},
  };
  for (const auto& c : cases) {
    // Dots in the domain become underscores in the id, while spaces, '/' and case are kept. The
    // URI embeds the unchanged domain, so empty parts leave adjacent slashes.
    const SnapshotRecord r = make_snapshot_record(c.domain, "payload", c.bucket, 1700000000);
    EXPECT_EQ(r.snapshot_id, c.id);
    EXPECT_EQ(r.destination_storage_uri, c.uri);
    EXPECT_EQ(r.domain_name, c.domain);
    EXPECT_EQ(r.original_bytes_count, 7u);
    EXPECT_EQ(r.sha256_checksum, support::sha256_hex("payload"));
  }
  // An empty payload still gets a checksum, the standard SHA-256 of empty input, and a size of 0.
  const SnapshotRecord empty = make_snapshot_record("d", "", "b", 1);
  EXPECT_EQ(empty.original_bytes_count, 0u);
  EXPECT_EQ(empty.sha256_checksum,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  std::string out;
  support::JsonWriter w(out);
  write_json(w, make_snapshot_record("a.b", "xy", "bk", 5));
  EXPECT_EQ(
      out,
      R"J({"snapshot_id":"snap_a_b_5","domain_name":"a.b","original_bytes_count":2,)J"
      R"J("sha256_checksum":")J" +
          support::sha256_hex("xy") +
          R"J(","destination_storage_uri":"r2://bk/a.b/snap_a_b_5.enc.tar","created_epoch":5})J");
}

TEST(BackupVaultTest, KeepsTheFiftyNewestOldestFirst) {
  // FixedClockEngine's wall time only moves when the test adds to it, so each snapshot's epoch is
  // known exactly.
  FixedClockEngine engine("abc", support::WallTime{std::chrono::seconds{1700000000}});
  for (int i = 0; i < 51; ++i) {
    engine->take_hot_snapshot("d.com", "p", "b");
    engine.wall += std::chrono::seconds{1};
  }
  const StatusSnapshot s = engine->status_snapshot();
  ASSERT_EQ(s.recent_backups.size(), 50u);
  // Snapshot k (from 0) was taken at second 1700000000 + k; the first one is gone.
  EXPECT_EQ(s.recent_backups.front().created_epoch, 1700000001u);
  EXPECT_EQ(s.recent_backups.back().created_epoch, 1700000050u);
  // The metric counts the retained records, 50, not the 51 taken.
  EXPECT_EQ(s.services[6].metric, "50 Snapshots Vaulted");
}

}  // namespace
}  // namespace kestrix::engine
