#include "selfupdate/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "selfupdate/test_util.h"

namespace tarnwick::selfupdate {
namespace {

// `then_second` holds a member "a/tarnwick" with the content "first" and then a
// regular member "b/tarnwick" with "second"; `alone` holds the first without the
// second. A regular first member is taken from both. Any other is passed over:
// the second member is taken, and without it the extraction fails with
// `not_found` and writes nothing.
void ExpectTakenOnlyIfRegular(const std::string& then_second, const std::string& alone,
                              bool regular, const std::string& not_found) {
  {
    TempDir work;
    Result<std::string> path = ExtractBinary(work.path(), then_second);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, work.path() + "/tarnwick");
    EXPECT_EQ(ReadFile(*path), regular ? "first" : "second");
  }
  TempDir work;
  Result<std::string> path = ExtractBinary(work.path(), alone);
  if (regular) {
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(ReadFile(*path), "first");
  } else {
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), not_found);
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
  }
}

constexpr uint8_t kUnix = 3, kDos = 0, kNtfs = 10, kVfat = 14, kMacOs = 19;

struct ZipMember {
  std::string name;
  std::string data = "";
  uint16_t method = 0;  // 0 stored, 8 deflated, anything else as given
  uint8_t system = kUnix;
  uint32_t external = uint32_t{S_IFREG | 0755} << 16;
  bool bad_crc = false;
};

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// Deflated `data`: raw with window_bits -15 (a zip member), in a gzip wrapper
// with 15 + 16.
std::string Deflate(const std::string& data, int window_bits) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A zip archive of `members`; the central directory lists them in `order`
// (indexes into members), by default the order of the local entries.
std::string MakeZip(const std::vector<ZipMember>& members, std::vector<size_t> order = {}) {
  if (order.empty()) {
    for (size_t i = 0; i < members.size(); ++i) order.push_back(i);
  }
  std::string out;
  std::vector<uint32_t> offsets;
  std::vector<std::string> stored;
  for (const ZipMember& m : members) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    stored.push_back(m.method == 8 ? Deflate(m.data, -15) : m.data);
  }
  out.clear();
  auto header_fields = [&](std::string& h, const ZipMember& m, const std::string& body) {
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    Put16(h, 20);        // version needed
    Put16(h, 0);         // flags
    Put16(h, m.method);  // method
    Put16(h, 0);         // time
    Put16(h, 0x21);      // date: 1980-01-01
    Put32(h, m.bad_crc ? crc ^ 1 : crc);
    Put32(h, static_cast<uint32_t>(body.size()));
    Put32(h, static_cast<uint32_t>(m.data.size()));
    Put16(h, static_cast<uint16_t>(m.name.size()));
    Put16(h, 0);  // extra length
  };
  for (size_t i = 0; i < members.size(); ++i) {
    offsets[i] = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034b50);
    header_fields(out, members[i], stored[i]);
    out += members[i].name;
    out += stored[i];
  }
  uint32_t directory = static_cast<uint32_t>(out.size());
  for (size_t i : order) {
    const ZipMember& m = members[i];
    Put32(out, 0x02014b50);
    Put16(out, static_cast<uint16_t>(m.system << 8 | 20));  // made by
    header_fields(out, m, stored[i]);
    Put16(out, 0);  // comment length
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, m.external);
    Put32(out, offsets[i]);
    out += m.name;
  }
  uint32_t directory_size = static_cast<uint32_t>(out.size()) - directory;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(order.size()));
  Put16(out, static_cast<uint16_t>(order.size()));
  Put32(out, directory_size);
  Put32(out, directory);
  Put16(out, 0);
  return out;
}

class ZipTest : public ::testing::Test {
 protected:
  // Extracts from a zip of `members` in a fresh work directory.
  Result<std::string> Extract(const std::vector<ZipMember>& members,
                              std::vector<size_t> order = {}) {
    archive_ = archives_.Write("release.zip", MakeZip(members, std::move(order)));
    return ExtractBinary(work_.path(), archive_);
  }
  std::string Work(const std::string& name) const { return work_.path() + "/" + name; }

  TempDir archives_;
  TempDir work_;
  std::string archive_;
};

TEST_F(ZipTest, DirectoryEntryByNameIsPassedOver) {
  Result<std::string> path =
      Extract({{.name = "x/tarnwick/", .external = uint32_t{S_IFDIR | 0755} << 16},
               {.name = "x/tarnwick/tarnwick", .data = "program"}});
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, Work("tarnwick"));
  EXPECT_EQ(ReadFile(*path), "program");
}

// Only a regular file can be the program; a member of another recorded type is
// passed over as if its name did not match.
TEST_F(ZipTest, OnlyARegularFileByRecordedModeIsTaken) {
  struct Case {
    uint8_t system;
    uint32_t external;
    bool regular;
  } cases[] = {
      {kUnix, uint32_t{S_IFREG | 0755} << 16, true},
      {kUnix, uint32_t{0644} << 16, true},  // no type bits recorded: a plain file
      {kUnix, 0x10, true},                  // no MS-DOS attribute for a Unix member
      {kUnix, uint32_t{S_IFDIR | 0755} << 16, false},
      {kUnix, uint32_t{S_IFLNK | 0777} << 16, false},
      {kUnix, uint32_t{S_IFIFO | 0644} << 16, false},
      {kUnix, uint32_t{S_IFCHR | 0644} << 16, false},
      {kUnix, uint32_t{S_IFBLK | 0644} << 16, false},
      {kUnix, uint32_t{S_IFSOCK | 0755} << 16, false},
      {kMacOs, uint32_t{S_IFDIR | 0700} << 16, false},
      {kMacOs, uint32_t{S_IFLNK | 0755} << 16, false},
      {kMacOs, uint32_t{S_IFREG | 0755} << 16, true},
      {kDos, 0x10, false},
      {kNtfs, 0x10, false},
      {kVfat, 0x10, false},
      {kDos, 0x20, true},                            // the archive attribute
      {kDos, uint32_t{S_IFLNK | 0777} << 16, true},  // MS-DOS members have no Unix mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.system} << " " << std::hex << c.external);
    const ZipMember first{
        .name = "a/tarnwick", .data = "first", .system = c.system, .external = c.external};
    ExpectTakenOnlyIfRegular(
        archives_.Write("first.zip", MakeZip({first, {.name = "b/tarnwick", .data = "second"}})),
        archives_.Write("alone.zip", MakeZip({first})), c.regular,
        "No binary found in zip archive");
  }
}

TEST_F(ZipTest, CentralDirectoryOrderDecides) {
  Result<std::string> path = Extract({{.name = "a/tarnwick", .data = "listed second"},
                                      {.name = "b/tarnwick", .data = "listed first"}},
                                     {1, 0});
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(ReadFile(*path), "listed first");
}

TEST_F(ZipTest, DeflatedMemberAndFinalNameElementOnly) {
  std::string program(100000, 'p');
  Result<std::string> path =
      Extract({{.name = "../../a/../tarnwick", .data = program, .method = 8}});
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, Work("tarnwick"));
  EXPECT_EQ(ReadFile(*path), program);
  struct stat st;
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0100, 0100);
}

TEST_F(ZipTest, UnsupportedMethodLeavesAnEmptyOutput) {
  Result<std::string> path = Extract({{.name = "x/tarnwick", .data = "BZh9", .method = 12}});
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(),
            "Error opening zip file: zip: unsupported compression method 12");
  EXPECT_EQ(ReadFile(Work("tarnwick")), "");
}

TEST_F(ZipTest, DamagedLocalHeaderFailsTheOpening) {
  const std::string good =
      MakeZip({{.name = "a/README", .data = "read me"}, {.name = "x/tarnwick", .data = "program"}});
  const size_t second = 30 + 8 + 7;  // the program's local header
  for (size_t at : {second, second + 26, second + 27}) {
    std::string zip = good;
    zip[at] = '\xff';  // the signature, then the name length; the central directory is intact
    TempDir work;
    Result<std::string> path = ExtractBinary(work.path(), archives_.Write("damaged.zip", zip));
    ASSERT_FALSE(path) << at;
    EXPECT_EQ(path.error().message(), "Error opening zip file: zip: damaged local file header");
    EXPECT_EQ(ReadFile(work.path() + "/tarnwick"), "");
  }
  Result<std::string> path = ExtractBinary(work_.path(), archives_.Write("good.zip", good));
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(ReadFile(*path), "program");
}

TEST_F(ZipTest, ChecksumMismatchFailsTheCopy) {
  Result<std::string> path = Extract({{.name = "x/tarnwick", .data = "program", .bad_crc = true}});
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "Error extracting file: CRC error");
}

TEST_F(ZipTest, NoMatchingMember) {
  Result<std::string> path = Extract({{.name = "tarnwick", .data = "top level"},
                                      {.name = "x/Tarnwick", .data = "other case"},
                                      {.name = "x/tarnwick/", .data = ""}});
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "No binary found in zip archive");
}

TEST_F(ZipTest, NotAZipFile) {
  std::string archive = archives_.Write("page.zip", "<html>Not Found</html>");
  Result<std::string> path = ExtractBinary(work_.path(), archive);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "Error opening zip: Not a zip archive");
  Result<std::string> missing = ExtractBinary(work_.path(), archives_.path() + "/missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Error opening zip: No such file");
}

// --- tar.gz ---

struct TarMember {
  std::string name;
  char type = '0';
  uint32_t mode = 0755;  // some writers record the file type bits here too
  std::string data{};
  std::string link{};
};

// One ustar header and the member's data, padded to whole blocks. Every type
// records the size of `data`, so that a member of any type may carry data.
std::string TarEntry(const TarMember& m) {
  std::string header(512, '\0');
  auto text = [&](size_t at, size_t width, std::string_view value) {
    header.replace(at, std::min(width, value.size()), value.substr(0, width));
  };
  auto octal = [&](size_t at, size_t width, uint64_t value) {
    std::string digits(width - 1, '0');
    for (size_t i = width - 1; i-- > 0; value >>= 3)
      digits[i] = static_cast<char>('0' + (value & 7));
    text(at, width - 1, digits);
  };
  text(0, 100, m.name);
  octal(100, 8, m.mode);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, m.data.size());
  octal(136, 12, 1700000000);
  header.replace(148, 8, 8, ' ');
  header[156] = m.type;
  text(157, 100, m.link);
  text(257, 6, std::string_view("ustar\0", 6));
  text(263, 2, "00");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  octal(148, 7, sum);
  std::string data = m.data;
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return header + data;
}

// A tar stream of `members` and the two zero blocks that end it.
std::string MakeTar(const std::vector<TarMember>& members) {
  std::string tar;
  for (const TarMember& m : members) tar += TarEntry(m);
  tar.append(1024, '\0');
  return tar;
}

std::string Gzip(const std::string& data) { return Deflate(data, 15 + 16); }

std::string MakeTarGz(const std::vector<TarMember>& members) { return Gzip(MakeTar(members)); }

// Only a regular file can be the program; a member of another type is passed
// over as if its name did not match, even when it carries data.
TEST(TarGz, OnlyARegularFileIsTaken) {
  struct Case {
    const char* what;
    TarMember member;
    bool regular;
  } cases[] = {
      {"regular", {.name = "a/tarnwick", .type = '0', .data = "first"}, true},
      {"old regular", {.name = "a/tarnwick", .type = '\0', .data = "first"}, true},
      {"contiguous", {.name = "a/tarnwick", .type = '7', .data = "first"}, true},
      {"hard link", {.name = "a/tarnwick", .type = '1', .link = "b/tarnwick"}, false},
      {"hard link, mode with a regular file's type bits",
       {.name = "a/tarnwick", .type = '1', .mode = S_IFREG | 0755, .link = "b/tarnwick"},
       false},
      {"symbolic link, mode with a regular file's type bits",
       {.name = "a/tarnwick", .type = '2', .mode = S_IFREG | 0755, .link = "/bin/sh"},
       false},
      {"symbolic link", {.name = "a/tarnwick", .type = '2', .link = "/bin/sh"}, false},
      {"character device", {.name = "a/tarnwick", .type = '3'}, false},
      {"block device", {.name = "a/tarnwick", .type = '4'}, false},
      {"directory", {.name = "a/tarnwick", .type = '5'}, false},
      {"FIFO", {.name = "a/tarnwick", .type = '6'}, false},
  };
  TempDir archives;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTakenOnlyIfRegular(
        archives.Write("first.tar.gz",
                       MakeTarGz({c.member, {.name = "b/tarnwick", .data = "second"}})),
        archives.Write("alone.tar.gz", MakeTarGz({{.name = "README"}, c.member})), c.regular,
        "No binary found in archive");
  }
}

TEST(ExtractBinary, FormatIsChosenByTheExactSuffix) {
  TempDir work;
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/r/tarnwick_1_linux_amd64.tar.bz2", "Unsupported archive format: .bz2"},
      {"/r/TARNWICK.TAR.GZ", "Unsupported archive format: .GZ"},
      {"/r.d/archive", "Unsupported archive format: "},
      {"/r/missing.tar.gz",
       "Error opening archive: open /r/missing.tar.gz: no such file or directory"},
  };
  for (const Case& c : cases) {
    Result<std::string> path = ExtractBinary(work.path(), c.path);
    ASSERT_FALSE(path) << c.path;
    EXPECT_EQ(path.error().message(), c.error);
  }
}

// --- The gzip stream under the tar reader. ---

// One gzip member of `data`, its header carrying the file name `name` (which
// moves the member's end to where a test needs it).
std::string GzipMember(const std::string& data, const std::string& name) {
  std::string out("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);  // deflate, FNAME, Unix
  out += name;
  out += '\0';
  out += Deflate(data, -15);
  Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                         static_cast<uInt>(data.size()))));
  Put32(out, static_cast<uint32_t>(data.size()));
  return out;
}

// `gz` with the byte at `at` (from the end when negative) changed by `flip`.
std::string Flipped(std::string gz, long at, char flip = 1) {
  gz[at < 0 ? gz.size() + at : static_cast<size_t>(at)] ^= flip;
  return gz;
}

// Bytes that deflate cannot shrink, so compressed offsets follow the data's.
std::string Incompressible(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// A .tar.gz archive's bytes, given to ExtractBinary, and what came of it.
class TarGzStream : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = Incompressible(400000);
    tar_ = MakeTar({{.name = "a/README", .data = "read me"},
                    {.name = "x/tarnwick", .data = program_},
                    {.name = "z/LICENSE", .data = "license"}});
  }

  // The installed program's content, or the failure's text.
  std::string Extract(const std::string& archive) {
    TempDir work;
    Result<std::string> path =
        ExtractBinary(work.path(), archives_.Write("release.tar.gz", archive));
    written_.reset();
    if (!path) {
      if (std::filesystem::exists(work.path() + "/tarnwick")) {
        written_ = ReadFile(work.path() + "/tarnwick");
      }
      return path.error().message();
    }
    return ReadFile(*path);
  }

  // Offsets in tar_: the program's header and its data.
  static constexpr size_t kProgramHeader = 1024;
  static constexpr size_t kProgramData = 1536;

  TempDir archives_;
  std::string program_;
  std::string tar_;
  std::optional<std::string> written_;  // the output file a failed extraction left
};

// Members written one after another ("gzip -c a >x; gzip -c b >>x") are one
// stream, as gzip -d and tar read them: the tar may be cut anywhere between
// them, even where the reader's 256 KiB input buffer ends.
TEST_F(TarGzStream, ConcatenatedMembersAreOneStream) {
  auto split = [&](std::vector<size_t> cuts) {
    std::string gz;
    size_t from = 0;
    cuts.push_back(tar_.size());
    for (size_t to : cuts) {
      gz += Gzip(tar_.substr(from, to - from));
      from = to;
    }
    return gz;
  };
  // The first member of tar_[0, 250000) ends `end` bytes into the file.
  auto first_ending_at = [&](size_t end) {
    const std::string head = tar_.substr(0, 250000);
    size_t bare = GzipMember(head, "").size();
    EXPECT_LT(bare, end);
    return GzipMember(head, std::string(end - bare, 'n')) + Gzip(tar_.substr(250000));
  };
  constexpr size_t kBuffer = 256 * 1024;
  struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"cut inside the first header", split({100})},
      {"cut between two members", split({512, kProgramHeader})},
      {"cut inside the program's header", split({kProgramHeader + 100})},
      {"cut inside the program's data", split({kProgramData + 1, kProgramData + 300000})},
      {"an empty member between two others",
       Gzip(tar_.substr(0, 2000)) + Gzip("") + Gzip(tar_.substr(2000))},
      {"one member per block", split([&] {
         std::vector<size_t> cuts;
         for (size_t at = 512; at < tar_.size(); at += 512) cuts.push_back(at);
         return cuts;
       }())},
      {"a member ending with the input buffer", first_ending_at(kBuffer)},
      {"a member ending one byte before it", first_ending_at(kBuffer - 1)},
      {"the next member's header across its end", first_ending_at(kBuffer - 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content = Extract(c.archive);
    EXPECT_EQ(content.size(), program_.size()) << content.substr(0, 200);
    EXPECT_TRUE(content == program_);
  }
}

// A gzip file cut short fails where the reader meets its end: in the first
// header, before the program's member, or inside the program, which keeps the
// bytes before the cut.
TEST_F(TarGzStream, TruncatedGzip) {
  const std::string gz = Gzip(tar_);
  const std::string two = Gzip(tar_.substr(0, 2000)) + Gzip(tar_.substr(2000));
  const size_t second = Gzip(tar_.substr(0, 2000)).size();
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
    bool partial;  // the output file holds the program's first bytes
  } cases[] = {
      {"empty file", "", "Error reading gzip: gzip: unexpected end of data", false},
      {"inside the first header", gz.substr(0, 5),
       "Error reading gzip: gzip: unexpected end of data", false},
      {"right after the first header", gz.substr(0, 10),
       "Error reading tar: gzip: unexpected end of data", false},
      {"before the program's member", gz.substr(0, 100),
       "Error reading tar: gzip: unexpected end of data", false},
      {"inside the program", gz.substr(0, gz.size() / 2),
       "Error extracting file: gzip: unexpected end of data", true},
      {"inside the next member's header", two.substr(0, second + 4),
       "Error extracting file: gzip: unexpected end of data", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Extract(c.archive), c.error);
    ASSERT_EQ(written_.has_value(), c.partial);
    if (c.partial) {
      EXPECT_TRUE(program_.starts_with(*written_));
      EXPECT_LT(written_->size(), program_.size());
    }
  }
}

// A damaged header fails before the tar reader starts; a member whose
// check values do not match fails where its end is read.
TEST_F(TarGzStream, CorruptGzip) {
  const std::string gz = Gzip(tar_);
  const std::string head = Gzip(tar_.substr(0, 2000));  // ends inside the program
  const std::string rest = Gzip(tar_.substr(2000));
  const std::string first_block = Gzip(tar_.substr(0, 512));  // ends before it
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
  } cases[] = {
      {"not gzip", "<html>Not Found</html>", "Error reading gzip: gzip: incorrect header check"},
      {"second magic byte", Flipped(gz, 1), "Error reading gzip: gzip: incorrect header check"},
      {"compression method", Flipped(gz, 2),
       "Error reading gzip: gzip: unknown compression method"},
      {"reserved flag", Flipped(gz, 3, '\x20'),
       "Error reading gzip: gzip: unknown header flags set"},
      {"header check value that does not match", Flipped(gz, 3, '\x02'),
       "Error reading gzip: gzip: header crc mismatch"},
      {"CRC of a member before the program's header",
       Flipped(first_block, -8) + Gzip(tar_.substr(512)),
       "Error reading tar: gzip: incorrect data check"},
      {"CRC of a member inside the program", Flipped(head, -8) + rest,
       "Error extracting file: gzip: incorrect data check"},
      {"length of a member inside the program", Flipped(head, -4) + rest,
       "Error extracting file: gzip: incorrect length check"},
      {"header of the next member", head + Flipped(rest, 0),
       "Error extracting file: gzip: incorrect header check"},
      {"compressed data", Flipped(gz, 20, '\xff'),
       "Error reading tar: gzip: invalid bit length repeat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Extract(c.archive), c.error);
  }
}

// The tar ends with its two zero blocks, and the reader reads no further: the
// check values of the last member, and bytes after it, are never reached. The
// archive's own SHA-256 was checked before.
TEST_F(TarGzStream, NothingAfterTheTarIsRead) {
  const std::string gz = Gzip(tar_);
  const std::string no_program = MakeTarGz({{.name = "a/README", .data = "read me"}});
  struct Case {
    const char* what;
    std::string archive;
    std::string result;  // the program's content or the failure's text
  } cases[] = {
      {"trailing garbage", gz + "garbage\n", program_},
      {"trailing zeros", gz + std::string(100, '\0'), program_},
      {"the start of another member", gz + "\x1f\x8b", program_},
      {"last member's CRC", Flipped(gz, -8), program_},
      {"last member's trailer cut off", gz.substr(0, gz.size() - 8), program_},
      {"trailing garbage, no program", no_program + "garbage\n", "No binary found in archive"},
      {"a gzip of nothing", Gzip(""), "No binary found in archive"},
      // Without its end blocks the tar reader reads on into the garbage.
      {"trailing garbage, no end blocks",
       Gzip(TarEntry({.name = "a/README", .data = "r"})) + "garbage",
       "Error reading tar: gzip: incorrect header check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Extract(c.archive) == c.result);
  }
}

}  // namespace
}  // namespace tarnwick::selfupdate
