// sim/bbs_disk.h: a bbs_store in a folder, so that uploads survive the
// simulator's restart.
//
// For each partial upload N (lower-case hex): "N.part" holds its bytes and
// "N.off" the text "<length> <offset>\n". Bytes are written and synced to
// disk before the new offset is; the offset file is replaced by a synced
// rename, so after a crash the offset never names bytes that are not on
// disk (bytes past it are cut at the next load or append). A finished
// upload is "N.ul", written the same way; its partial files are removed.
#pragma once

#include <string>

#include "sim/bbs_store.h"

class bbs_disk_store final : public bbs_store {
 public:
  // Uses `folder`, made (one level) when missing. ok() tells whether it can
  // be used.
  explicit bbs_disk_store(std::string folder);
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& folder() const { return folder_; }

  bool load(std::vector<bbs_partial>* partial,
            std::vector<bbs_finished>* finished) override;
  bool create(std::uint32_t file_no, std::uint32_t length) override;
  bool append(std::uint32_t file_no, std::uint32_t offset,
              const std::uint8_t* bytes, std::size_t count) override;
  bool read(std::uint32_t file_no, byte_vector* out) override;
  bool finish(std::uint32_t file_no, const byte_vector& file) override;
  void discard(std::uint32_t file_no) override;

  // Removes the store's files and then the folder (when empty); for a
  // temporary store at the end of a run.
  void remove_all();

 private:
  std::string path(std::uint32_t file_no, const char* ext) const;
  bool write_offset(std::uint32_t file_no, std::uint32_t length,
                    std::uint32_t offset);
  bool length_of(std::uint32_t file_no, std::uint32_t* length,
                 std::uint32_t* offset) const;

  std::string folder_;
  bool ok_ = false;
};

// A new empty folder under the system's temporary folder, "" on failure.
[[nodiscard]] std::string bbs_temp_folder();
