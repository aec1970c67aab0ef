#include "selfupdate/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "selfupdate/test_util.h"

namespace tarnwick::selfupdate {
namespace {

constexpr uint8_t kUnix = 3, kDos = 0, kNtfs = 10, kVfat = 14, kMacOs = 19;

struct ZipMember {
  std::string name;
  std::string data;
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

std::string RawDeflate(const std::string& data) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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
    stored.push_back(m.method == 8 ? RawDeflate(m.data) : m.data);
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

TEST_F(ZipTest, DirectoryByRecordedModeIsPassedOver) {
  struct Case {
    uint8_t system;
    uint32_t external;
    bool directory;
  } cases[] = {
      {kUnix, uint32_t{S_IFDIR | 0755} << 16, true},
      {kMacOs, uint32_t{S_IFDIR | 0700} << 16, true},
      {kDos, 0x10, true},
      {kNtfs, 0x10, true},
      {kVfat, 0x10, true},
      {kUnix, 0x10, false},  // no MS-DOS attribute for a Unix member: a file
      {kDos, uint32_t{S_IFDIR | 0755} << 16, false},
      {kUnix, uint32_t{S_IFLNK | 0777} << 16, false},
  };
  for (const Case& c : cases) {
    TempDir work;
    std::string archive = archives_.Write(
        "modes.zip",
        MakeZip(
            {{.name = "a/tarnwick", .data = "first", .system = c.system, .external = c.external},
             {.name = "b/tarnwick", .data = "second"}}));
    Result<std::string> path = ExtractBinary(work.path(), archive);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(ReadFile(*path), c.directory ? "second" : "first")
        << int{c.system} << " " << std::hex << c.external;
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
       "Error opening archive: open /r/missing.tar.gz: No such file or directory"},
  };
  for (const Case& c : cases) {
    Result<std::string> path = ExtractBinary(work.path(), c.path);
    ASSERT_FALSE(path) << c.path;
    EXPECT_EQ(path.error().message(), c.error);
  }
}

}  // namespace
}  // namespace tarnwick::selfupdate
