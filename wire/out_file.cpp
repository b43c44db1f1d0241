// wire/out_file.cpp: see out_file.h.
#include "wire/out_file.h"

#include <zip.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

// Checks names and addresses for an upload, turns a message's texts into header fields, and writes
// header and body out as one new file. A caller gets fields from out_file_fields and hands them
// with the body to out_file_write, which packs the body through out_file_zip if asked, sums the
// resulting bytes, has pfh_make build the header and renames the finished file into place. Neither
// of those two calls the validators, so a caller checks its input first. No state is kept between
// calls.
static std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Without a dash, find gives npos, so base is the whole string and the SSID checks are skipped.
// "N0CALL-11" passes as "N0CALL" and "11"; "N0CALL-16" fails on the range and "N0CALL-" on the
// empty ssid.
bool out_file_valid_callsign(const std::string& s) {
  const std::size_t dash = s.find('-');
  const std::string base = s.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (char c : base) {
    if (!std::isupper(static_cast<unsigned char>(c)) &&
        !std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  if (dash == std::string::npos) return true;
  const std::string ssid = s.substr(dash + 1);
  if (ssid.empty() || ssid.size() > 2) return false;
  for (char c : ssid) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // At most two digits get here, so stoi can neither throw nor overflow.
  return std::stoi(ssid) <= 15;
}

bool out_file_valid_destination(const std::string& s) {
  if (s.empty() || s.size() > pfh_item_max) return false;
  for (char c : s) {
    if (!std::isupper(static_cast<unsigned char>(c)) &&
        !std::isdigit(static_cast<unsigned char>(c)) &&
        std::strchr("-/@._", c) == nullptr) {
      return false;
    }
  }
  return true;
}

// A length of 5 to 12 is a stem of 1 to 8 plus the four-character ending; testing it first keeps
// size() - 4 from wrapping. "A.B.OUT" fails because its stem holds a dot.
bool out_file_valid_name(const std::string& s) {
  if (s.find('/') != std::string::npos || s.size() < 5 || s.size() > 12) {
    return false;
  }
  const std::string stem = s.substr(0, s.size() - 4);
  return upper(s.substr(s.size() - 4)) == ".OUT" &&
         stem.find('.') == std::string::npos;
}

// Upper case, and every character a DOS name cannot hold replaced by '_'.
static std::string dos_safe(const std::string& s, std::size_t width) {
  std::string r;
  for (char c : s.substr(0, width)) {
    const char u =
        static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r += std::isalnum(static_cast<unsigned char>(u)) || u == '_' || u == '-'
             ? u
             : '_';
  }
  return r;
}

pfh_make_fields out_file_fields(const std::string& input_name,
                                const std::string& source,
                                const std::string& destination,
                                const std::string& title,
                                const std::string& keywords,
                                std::uint32_t now) {
  pfh_make_fields f;
  f.source = source;
  f.ax25_uploader = source.substr(0, source.find('-'));
  f.destination = destination;
  f.title = title;
  f.keywords = keywords;
  const std::size_t slash = input_name.find_last_of('/');
  const std::string base =
      slash == std::string::npos ? input_name : input_name.substr(slash + 1);
  // The last dot splits the name: "my.draft.text" is stored as "MY_DRAFT" and "TEX".
  const std::size_t dot = base.find_last_of('.');
  f.file_name = dos_safe(base.substr(0, dot), 8);
  f.file_ext =
      dot == std::string::npos ? "" : dos_safe(base.substr(dot + 1), 3);
  f.create_time = now;
  f.last_modified_time = now;
  return f;
}

bool out_file_zip(const std::vector<std::uint8_t>& body,
                  const std::string& entry_name,
                  std::vector<std::uint8_t>* zipped) {
  zipped->clear();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* archive_source =
      zip_source_buffer_create(nullptr, 0, 0, &error);
  if (archive_source == nullptr) {
    zip_error_fini(&error);
    return false;
  }
  zip_t* za = zip_open_from_source(archive_source, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (za == nullptr) {
    zip_source_free(archive_source);
    return false;
  }
  // The archive owns one reference to the source and zip_close drops it; this second one keeps the
  // buffer alive, and each path below must release it.
  zip_source_keep(archive_source);  // read back after zip_close
  bool ok = false;
  // The final 0 leaves the bytes owned by `body`; libzip reads them during zip_close, so `body`
  // must stay unchanged until then.
  zip_source_t* entry = zip_source_buffer(
      za, body.empty() ? nullptr : body.data(), body.size(), 0);
  if (entry != nullptr) {
    const zip_int64_t index =
        zip_file_add(za, entry_name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    // A successful zip_file_add takes over `entry`, so it is freed here on failure alone.
    if (index < 0) {
      zip_source_free(entry);
    } else {
      ok = zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                    ZIP_CM_DEFLATE, 0) == 0;
    }
  }
  if (!ok) {
    zip_discard(za);
    zip_source_free(archive_source);
    return false;
  }
  // A failed zip_close leaves the archive open, so it still has to be discarded.
  if (zip_close(za) != 0) {
    zip_discard(za);
    zip_source_free(archive_source);
    return false;
  }
  ok = zip_source_open(archive_source) == 0;
  if (ok) {
    ok = zip_source_seek(archive_source, 0, SEEK_END) == 0;
    const zip_int64_t size = ok ? zip_source_tell(archive_source) : -1;
    ok = ok && size >= 0 && zip_source_seek(archive_source, 0, SEEK_SET) == 0;
    if (ok) {
      zipped->resize(static_cast<std::size_t>(size));
      ok = zip_source_read(archive_source, zipped->data(),
                           static_cast<zip_uint64_t>(size)) == size;
    }
    zip_source_close(archive_source);
  }
  zip_source_free(archive_source);
  if (!ok) zipped->clear();
  return ok;
}

int out_file_write(pfh_make_fields fields,
                   const std::vector<std::uint8_t>& body, bool zip,
                   const std::string& zip_entry, const std::string& out_name,
                   std::size_t* header_length, std::size_t* body_length) {
  std::vector<std::uint8_t> zipped;
  const std::vector<std::uint8_t>* data = &body;
  if (zip) {
    if (!out_file_zip(body, zip_entry, &zipped)) return out_file_zip_error;
    data = &zipped;
    fields.compression_type = 2;
  }
  std::vector<std::uint8_t> header;
  // The sum and length cover the bytes as stored, so with `zip` they describe the archive and not
  // the original body.
  const std::uint16_t sum =
      pfh_make_sum(0, data->empty() ? nullptr : data->data(), data->size());
  // Runs before the disk is touched. An empty source, destination or title also ends here, since
  // pfh_make wants at least one character.
  if (pfh_make(fields, data->size(), sum, &header) != 0) {
    return out_file_too_large;
  }
  // An early exit that saves the writing; a file that appears after this check is caught by the
  // rename below.
  if (file_exists(out_name.c_str())) return out_file_exists;
  const std::string temp_name = out_name + ".tmp";
  std::FILE* out = file_open(temp_name.c_str(), "wb");
  if (out == nullptr) return out_file_write_error;
  bool ok =
      std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
      (data->empty() ||
       std::fwrite(data->data(), 1, data->size(), out) == data->size());
  ok = ok && file_sync(out);
  // file_close comes first in the expression so that the file is closed even when a write or the
  // sync failed.
  ok = file_close(out) && ok;
  int result = ok ? out_file_ok : out_file_write_error;
  if (ok && !file_rename_new(temp_name.c_str(), out_name.c_str())) {
    result =
        file_exists(out_name.c_str()) ? out_file_exists : out_file_write_error;
  }
  if (result != out_file_ok) {
    file_remove(temp_name.c_str());
    return result;
  }
  // Set on success alone; the body length is the packed size when `zip` is true.
  if (header_length != nullptr) *header_length = header.size();
  if (body_length != nullptr) *body_length = data->size();
  return out_file_ok;
}
