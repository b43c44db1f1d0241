// sim/catalog.cpp: the satellite's files and their headers.
#include "sim/catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// Largest file a broadcast can address: offsets are 24 bits.
constexpr std::size_t max_file = 0x1000000;

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 0x7F may be as char.
std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Narrows [a, b) from both ends; an all-blank string ends with a == b and gives "". This also
// removes the CR of sidecar lines ending in CRLF.
std::string trim(const std::string& s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The items a sidecar sets; upload_time -1 when it sets none.
struct meta_values {
  pfh_fields fields;
  std::int64_t upload_time = -1;
};

// Overwrites only the items whose keys appear, so defaults must be in `m` beforehand. A repeated
// key takes its last value, and unknown keys are skipped.
void apply_meta(const std::string& text, meta_values* m) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::size_t sep = 0;
    // The key ends at the first blank or colon, so "Title: My file" and "TITLE My file" both set
    // the title to "My file".
    while (sep < line.size() &&
           !std::isspace(static_cast<unsigned char>(line[sep])) &&
           line[sep] != ':') {
      ++sep;
    }
    const std::string key = upper(line.substr(0, sep));
    std::string value = line.substr(sep);
    if (!value.empty() && value[0] == ':') value.erase(0, 1);
    value = trim(value);
    pfh_fields& f = m->fields;
    if (key == "TITLE") {
      f.title = value;
    } else if (key == "SOURCE") {
      f.source = value;
    } else if (key == "DESTINATION") {
      f.destination = value;
    } else if (key == "KEYWORDS") {
      f.keywords = value;
    } else if (key == "UPLOADER") {
      f.ax25_uploader = value;
    } else if (key == "FILE_TYPE") {
      // Base 0 accepts hex and octal: 0x10 is 16 and 010 is 8. Text without digits gives 0, and
      // only the low 8 bits are kept.
      f.file_type =
          static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (key == "PRIORITY") {
      f.priority =
          static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (key == "UPLOAD_TIME") {
      m->upload_time = std::strtoll(value.c_str(), nullptr, 0);
    } else if (key == "NAME") {
      f.file_name = value;
    } else if (key == "EXT") {
      f.file_ext = value;
    }
  }
}

// Tiles the upload times from 0, oldest first.
void set_ranges(catalog* c) {
  // Sorting pointers leaves c->files in its own order. They stay valid because nothing is added to
  // the vector here.
  std::vector<sim_file*> by_time;
  for (sim_file& f : c->files) by_time.push_back(&f);
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const sim_file* a, const sim_file* b) {
                     return a->upload_time < b->upload_time;
                   });
  std::uint32_t next = 0;
  for (sim_file* f : by_time) {
    // Upload times 100 and 160 give [0, 100] and [101, 160]: both ends are inclusive, so the next
    // range starts one second later.
    f->t_old = next;
    f->t_new = f->upload_time;
    next = f->upload_time + 1;
  }
}

// The number and upload time must be final in `fields`, because pfh_build gets them for the header
// while the same values are copied into the sim_file.
sim_file make_file(pfh_fields fields, const byte_vector& body,
                   const std::string& name) {
  sim_file f;
  f.file_id = fields.file_number;
  f.name = name;
  f.upload_time = fields.upload_time;
  f.file_type = fields.file_type;
  f.title = fields.title;
  f.file = pfh_build(fields, body, &f.header_length);
  return f;
}

}  // namespace

catalog catalog_build(const std::vector<catalog_source>& sources,
                      const catalog_options& options,
                      std::vector<std::string>* log) {
  catalog c;
  std::uint32_t number = options.first_number;
  std::int64_t last_time = -1;
  for (const catalog_source& s : sources) {
    // Keeps 1024 bytes free for the header, which shares the 24-bit offsets with the body. A file
    // skipped here uses up no number.
    if (s.body.size() + 1024 > max_file) {
      if (log != nullptr)
        log->push_back("catalog: " + s.name + " too large, left out");
      continue;
    }
    meta_values m;
    pfh_fields& f = m.fields;
    // Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz", while a name without a dot has an
    // empty extension.
    const std::size_t dot = s.name.rfind('.');
    f.file_name =
        s.name.substr(0, dot == std::string::npos ? s.name.size() : dot);
    f.file_ext = dot == std::string::npos ? "" : s.name.substr(dot + 1);
    f.source = options.uploader;
    f.ax25_uploader = options.uploader;
    f.destination = "ALL";
    f.title = s.name;
    apply_meta(s.meta, &m);

    std::int64_t t = m.upload_time;
    // A negative time means the sidecar gave none. With epoch 1000 the files then get 1000, 1060,
    // 1120, counting only files kept.
    if (t < 0) {
      t = options.epoch >= 0
              ? options.epoch + 60 * static_cast<std::int64_t>(c.files.size())
              : s.mtime;
    }
    // Applies to sidecar times too: after a file at 500, one asking for 500 or less gets 501.
    if (t <= last_time) t = last_time + 1;
    last_time = t;

    f.file_number = number++;
    f.create_time = static_cast<std::uint32_t>(s.mtime);
    f.last_modified_time = static_cast<std::uint32_t>(s.mtime);
    f.upload_time = static_cast<std::uint32_t>(t);
    c.files.push_back(make_file(f, s.body, s.name));
  }
  set_ranges(&c);
  return c;
}

const sim_file* catalog_find(const catalog& c, std::uint32_t id) {
  for (const sim_file& f : c.files) {
    if (f.file_id == id) return &f;
  }
  return nullptr;
}

const sim_file* catalog_newest(const catalog& c) {
  const sim_file* best = nullptr;
  for (const sim_file& f : c.files) {
    // Strictly greater, so the earlier entry wins a tie.
    if (best == nullptr || f.upload_time > best->upload_time) best = &f;
  }
  return best;
}

// Takes one more than the highest number held, or 1 for an empty catalog. Adding may move the
// vector's elements, so pointers from catalog_find or catalog_newest must not be kept across the
// call.
std::uint32_t catalog_add(catalog* c, pfh_fields fields,
                          const byte_vector& body, std::int64_t now) {
  std::uint32_t number = 1;
  std::int64_t time = now;
  for (const sim_file& f : c->files) {
    number = std::max(number, f.file_id + 1);
    // Widened to 64 bits so that the + 1 cannot wrap.
    time = std::max<std::int64_t>(time, std::int64_t{f.upload_time} + 1);
  }
  fields.file_number = number;
  fields.upload_time = static_cast<std::uint32_t>(time);
  std::string name = trim(fields.file_name);
  if (!trim(fields.file_ext).empty())
    name.append(".").append(trim(fields.file_ext));
  c->files.push_back(make_file(fields, body, name));
  set_ranges(c);
  return number;
}

// Follows the same rule as catalog_add but reserves nothing: a file added in between can change
// the answer.
std::uint32_t catalog_next_upload_time(const catalog& c, std::int64_t now) {
  std::int64_t time = now;
  for (const sim_file& f : c.files) {
    time = std::max<std::int64_t>(time, std::int64_t{f.upload_time} + 1);
  }
  return static_cast<std::uint32_t>(time);
}

// Only the number is checked. The file goes to the end of the list whatever its number, while
// set_ranges places it by upload time and overwrites any t_old and t_new it came with.
bool catalog_add_file(catalog* c, sim_file f) {
  if (catalog_find(*c, f.file_id) != nullptr) return false;
  c->files.push_back(std::move(f));
  set_ranges(c);
  return true;
}
