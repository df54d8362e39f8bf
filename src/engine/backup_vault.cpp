/*
 * Builds snapshot records and keeps the newest in a bounded queue guarded by a mutex.
 * make_snapshot_record only computes a record, BackupVault::file stores a copy, list_snapshots
 * hands back copies, and write_json writes a record's six fields in a fixed key order.
 */
#include "engine/backup_vault.hpp"

#include "support/sha256.hpp"

namespace kestrix::engine {

SnapshotRecord make_snapshot_record(std::string_view domain, std::string_view payload,
                                    std::string_view bucket, std::uint64_t epoch) {
  SnapshotRecord r;
  r.sha256_checksum = support::sha256_hex(payload);
  // Only dots are replaced, so domain "store.example.com" at epoch 1700 gives id
  // "snap_store_example_com_1700", and any other character passes through unchanged.
  std::string site_tag(domain);
  for (char& c : site_tag) {
    if (c == '.') c = '_';
  }
  r.snapshot_id = "snap_" + site_tag + "_" + std::to_string(epoch);
  r.domain_name = std::string(domain);
  r.original_bytes_count = payload.size();
  // The URI keeps the domain with its dots, unlike the snapshot id appended after it.
  r.destination_storage_uri.append("r2://").append(bucket).append("/").append(domain);
  r.destination_storage_uri.append("/").append(r.snapshot_id).append(".enc.tar");
  r.created_epoch = epoch;
  return r;
}

void BackupVault::file(const SnapshotRecord& record) {
  std::lock_guard lock(mu_);
  records_.push_back(record);
  while (records_.size() > kCapacity) records_.pop_front();
}

std::vector<SnapshotRecord> BackupVault::list_snapshots() const {
  std::lock_guard lock(mu_);
  return {records_.begin(), records_.end()};
}

void write_json(support::JsonWriter& w, const SnapshotRecord& r) {
  w.begin_object();
  w.key("snapshot_id");
  w.string(r.snapshot_id);
  w.key("domain_name");
  w.string(r.domain_name);
  w.key("original_bytes_count");
  w.unsigned_integer(r.original_bytes_count);
  w.key("sha256_checksum");
  w.string(r.sha256_checksum);
  w.key("destination_storage_uri");
  w.string(r.destination_storage_uri);
  w.key("created_epoch");
  w.unsigned_integer(r.created_epoch);
  w.end_object();
}

}  // namespace kestrix::engine
