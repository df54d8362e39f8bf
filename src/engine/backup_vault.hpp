// The hot-snapshot vault: fingerprints a payload, names the snapshot after site and time and
// keeps the 50 newest records. The payload itself is never stored or sent anywhere.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace kestrix::engine {

struct SnapshotRecord {
  std::string snapshot_id;
  std::string domain_name;
  std::uint64_t original_bytes_count = 0;
  std::string sha256_checksum;
  std::string destination_storage_uri;
  std::uint64_t created_epoch = 0;
};

void write_json(support::JsonWriter& w, const SnapshotRecord& r);

/// Builds the record for a snapshot taken at `epoch` (pure; no vault involved):
/// snapshot_id "snap_<domain with '.' -> '_'>_<epoch>", uri "r2://<bucket>/<domain>/<id>.enc.tar".
SnapshotRecord make_snapshot_record(std::string_view domain, std::string_view payload,
                                    std::string_view bucket, std::uint64_t epoch);

class BackupVault {
 public:
  static constexpr std::size_t kCapacity = 50;

  /// Appends a copy, dropping the oldest records beyond the capacity.
  void file(const SnapshotRecord& record);
  /// Copy of the records, oldest first.
  std::vector<SnapshotRecord> list_snapshots() const;

 private:
  mutable std::mutex mu_;
  std::deque<SnapshotRecord> records_;
};

}  // namespace kestrix::engine
