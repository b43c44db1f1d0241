// browser/pkzip.cpp: see pkzip.h. The only user of libzip.
#include "browser/pkzip.h"

#include <zip.h>

// Opens an archive held in memory with libzip, requires exactly one entry and unpacks it in chunks
// under a size limit. Error texts are copied into strings before the libzip object that owns them
// is released. After a successful open the archive owns the source, so discarding the archive
// frees both.
static std::string reason_of(zip_error_t* e) {
  const char* s = zip_error_strerror(e);
  return s != nullptr ? s : "unknown error";
}

int pkzip_single_file(const std::uint8_t* data, std::size_t size,
                      std::size_t limit, std::string* out, std::string* name,
                      std::string* error, long* count) {
  out->clear();
  name->clear();
  error->clear();
  *count = 0;
  zip_error_t ze;
  zip_error_init(&ze);
  // The source reads the caller's buffer in place (no copy, no free).
  zip_source_t* src = zip_source_buffer_create(data, size, 0, &ze);
  if (src == nullptr) {
    *error = reason_of(&ze);
    zip_error_fini(&ze);
    return pkzip_no_memory;
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  if (za == nullptr) {
    *error = reason_of(&ze);
    zip_error_fini(&ze);
    zip_source_free(src);  // still ours when the open failed
    return pkzip_damaged;
  }
  zip_error_fini(&ze);
  int result = pkzip_ok;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  *count = static_cast<long>(n);
  // An empty archive is turned away here too, with count 0.
  if (n != 1) {
    *error = "not one file";
    zip_discard(za);
    return pkzip_not_one;
  }
  const char* entry = zip_get_name(za, 0, 0);
  // The name belongs to the archive, so it is copied before zip_discard; a null one leaves `name`
  // empty.
  if (entry != nullptr) *name = entry;
  zip_file_t* zf = zip_fopen_index(za, 0, 0);
  if (zf == nullptr) {
    *error = reason_of(zip_get_error(za));
    zip_discard(za);
    return pkzip_damaged;
  }
  char chunk[4096];
  for (;;) {
    const zip_int64_t got = zip_fread(zf, chunk, sizeof chunk);
    if (got < 0) {
      *error = reason_of(zip_file_get_error(zf));
      result = pkzip_damaged;
      break;
    }
    if (got == 0) break;
    // Checked before appending, so `out` never exceeds limit. With limit 10000 and full chunks,
    // 4096 and 8192 pass and 12288 stops; a file of exactly limit bytes passes.
    if (out->size() + static_cast<std::size_t>(got) > limit) {
      *error = "too large";
      result = pkzip_too_large;
      break;
    }
    out->append(chunk, static_cast<std::size_t>(got));
  }
  zip_fclose(zf);
  // Closes the archive without writing anything back.
  zip_discard(za);
  return result;
}
