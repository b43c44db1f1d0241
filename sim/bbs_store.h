// sim/bbs_store.h: where the BBS keeps uploads, partial and finished, so
// that they outlive the simulator. The FTL0 server (sim/ftl0_server.h) uses
// only this interface; sim/bbs_disk.h keeps the uploads in a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bcast_build.h"

// An upload that has begun and not ended.
struct bbs_partial {
  std::uint32_t file_no = 0;
  std::uint32_t length = 0;  // as offered in its first UPLOAD_CMD
  std::uint32_t offset = 0;  // bytes stored: where the upload continues
};

// A finished upload, stamped by the server.
struct bbs_finished {
  std::uint32_t file_no = 0;
  byte_vector file;
};

struct bbs_store {
  virtual ~bbs_store() = default;
  // What is held now, in file-number order. False when the store cannot be
  // read; what could be read is still given.
  virtual bool load(std::vector<bbs_partial>* partial,
                    std::vector<bbs_finished>* finished) = 0;
  // Starts a partial upload of `length` bytes with nothing stored.
  virtual bool create(std::uint32_t file_no, std::uint32_t length) = 0;
  // Appends `count` bytes to a partial upload whose stored bytes end at
  // `offset`, and stores the new offset. Only when true are the bytes and
  // the offset durable; on false the upload still ends at `offset`.
  virtual bool append(std::uint32_t file_no, std::uint32_t offset,
                      const std::uint8_t* bytes, std::size_t count) = 0;
  // The bytes stored for a partial upload (its first offset bytes).
  virtual bool read(std::uint32_t file_no, byte_vector* out) = 0;
  // Keeps `file` as the finished upload `file_no` and forgets its partial.
  virtual bool finish(std::uint32_t file_no, const byte_vector& file) = 0;
  // Forgets a partial upload and its bytes.
  virtual void discard(std::uint32_t file_no) = 0;
};
