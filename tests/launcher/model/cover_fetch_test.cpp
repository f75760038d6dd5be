// Cover downloads: serials, templates, the picture check, curl as a stub
// program sees it, the order the serials are tried in and the job. Nothing
// here reaches the network: fetches are fakes or stub programs.
#include "launcher/model/cover_fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/config_files.h"

namespace {

using Bytes = std::string;

// The write callback for stb_image_write, which may deliver a picture in several pieces; each is
// added to the end of the Bytes passed as context.
void append_to(void* context, void* data, int size) {
  static_cast<Bytes*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// Noise does not compress, so even small pictures pass the size floor.
std::vector<uint8_t> pixels(int w, int h, bool noise) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 0x40);
  // The seed depends only on the size, so a given size yields the same picture on every run: 64 x
  // 64 seeds with 64 * 7919 + 64 = 506880.
  std::mt19937 random(uint32_t(w * 7919 + h));
  if (noise)
    for (uint8_t& b : rgb) b = uint8_t(random());
  return rgb;
}

// Without noise the picture is one flat colour and compresses to a small file, which padded() can
// then bring to an exact size.
Bytes png(int w, int h, bool noise = true) {
  Bytes out;
  const std::vector<uint8_t> rgb = pixels(w, h, noise);
  // The last argument is the length of a row in bytes: three per pixel, with no padding between
  // rows.
  stbi_write_png_to_func(append_to, &out, w, h, 3, rgb.data(), w * 3);
  return out;
}

Bytes baseline_jpeg(int w, int h) {
  Bytes out;
  const std::vector<uint8_t> rgb = pixels(w, h, true);
  stbi_write_jpg_to_func(append_to, &out, w, h, 3, rgb.data(), 90);
  return out;
}

// High byte first, as JPEG stores its lengths and sizes: 1102 becomes 04 4E. Values above 65,535
// would lose their upper bits.
Bytes be16(size_t v) { return Bytes{char(v >> 8), char(v & 0xFF)}; }

// A grey progressive JPEG built by hand: one DC-only scan in which every
// block's difference is 0 (one Huffman code of one bit). `fills` fill bytes
// follow the image start; `empty_comments` segments come before the tables;
// a comment pads the file past the size floor.
Bytes progressive_jpeg(int w, int h, size_t fills = 0, size_t empty_comments = 0) {
  Bytes j = "\xFF\xD8";
  // JPEG allows extra FF bytes before a marker, so the file stays valid however many there are; a
  // reader needs a limit of its own.
  j += Bytes(fills, '\xFF');
  // A segment's length counts its own two bytes, so 2 means an empty comment. The explicit size of
  // 4 is needed because the literal contains a NUL.
  for (size_t i = 0; i < empty_comments; ++i) j += Bytes("\xFF\xFE\x00\x02", 4);
  j += "\xFF\xFE" + be16(2 + 1100) + Bytes(1100, 'x');
  // The quantisation table: 67 is two length bytes, one byte for precision and table number, and
  // 64 entries, all 1.
  j += "\xFF\xDB" + be16(67) + Bytes(1, '\0') + Bytes(64, '\x01');
  // C2 marks a progressive frame. Its 11 bytes are the length, 8 bits per sample, the height
  // before the width, and one component of three bytes.
  j += "\xFF\xC2" + be16(11) + "\x08" + be16(size_t(h)) + be16(size_t(w)) + Bytes("\x01\x01\x11\x00", 4);
  Bytes counts(16, '\0');
  // The sixteen counts say how many codes there are of each length. A single code of one bit is
  // the bit 0, and its symbol 0 means a difference of zero.
  counts[0] = 1;
  j += "\xFF\xC4" + be16(20) + Bytes(1, '\0') + counts + Bytes(1, '\0');
  // The scan covers coefficients 0 to 0, the DC value alone, which a progressive file may do and a
  // baseline one may not.
  j += "\xFF\xDA" + be16(8) + Bytes("\x01\x01\x00\x00\x00\x00", 6);
  // Sides are rounded up to whole blocks of 8 pixels, and each block costs one bit: 64 x 64 pixels
  // give 64 blocks and so 8 zero bytes of scan data.
  const size_t blocks = size_t((w + 7) / 8) * size_t((h + 7) / 8);
  Bytes scan((blocks + 7) / 8, '\0');
  // JPEG fills the unused low bits of the last byte with ones. With 81 blocks one bit is used in
  // the last byte, and the other seven make it 7F.
  if (blocks % 8) scan.back() = char((1 << (8 - blocks % 8)) - 1);
  j += scan + "\xFF\xD9";
  return j;
}

// Zero bytes go after the end of the picture. A size below the picture's own would cut it instead,
// so this is for small, flat pictures.
Bytes padded(Bytes b, size_t size) {
  b.resize(size, '\0');
  return b;
}

class CoverFiles : public config_test::Files {
 protected:
  void TearDown() override {
    // The stub lies in this test's folder, so the override is dropped before the base class tears
    // down; otherwise a later test could be pointed at a script that is no longer its own.
    launcher_cover_set_tool_for_test(nullptr, 0, 0);
    config_test::Files::TearDown();
  }
  bool exists(const std::string& name) const { return access((dir_ + name).c_str(), F_OK) == 0; }
  // A stand-in for curl: a shell script with `body`.
  std::string stub(const std::string& body, int run_wait_ms = 0) {
    const std::string path = write("curl", "#!/bin/sh\n" + body + "\n");
    // The execute bit is what makes the script usable as a tool; a file that is merely written
    // does not count as one, as a later test checks.
    chmod(path.c_str(), 0755);
    launcher_cover_set_tool_for_test(path.c_str(), run_wait_ms, 0);
    return path;
  }
};

TEST(CoverSerial, NormalisesOnlyTheFourLettersAndFiveDigitsForm) {
  struct Row {
    const char* text;
    const char* serial;  // null: refused
  } rows[] = {
      {"slus_012.34", "SLUS-01234"}, {"SLUS-01234", "SLUS-01234"}, {"scus94163", "SCUS-94163"},
      {"SLUS-1234", nullptr},        // four digits
      {"SLU-01234", nullptr},        // three letters
      {"SLUS-012345", nullptr},      // a trailing digit
      {"SLUS-0123.4", nullptr},      // the dot after the fourth digit
      {"SLUS-012..34", nullptr},     // two dots
      {"SLUS--01234", nullptr},      // two separators
      {"SL1S-01234", nullptr},       // a digit among the letters
      {"SLUS-01234 ", nullptr},      // something after it
      {"", nullptr},
  };
  for (const Row& row : rows) {
    // Filled beforehand, so that a refusal has to empty the buffer itself to pass the comparison
    // with "".
    char out[kLauncherCoverSerialSize] = "junk";
    EXPECT_EQ(launcher_cover_serial(row.text, out), row.serial != nullptr) << row.text;
    EXPECT_STREQ(out, row.serial ? row.serial : "") << row.text;
  }
  char out[kLauncherCoverSerialSize];
  EXPECT_FALSE(launcher_cover_serial(nullptr, out));
}

TEST(CoverTemplate, AcceptsOnlyHttpsPathsWithAMarker) {
  const std::string base = "https://covers.example/psx/";
  struct Row {
    std::string text;
    bool ok;
  } rows[] = {
      {base + "{serial}.png", true},
      {base + "{serial}/{serial}-front.jpg", true},
      {base + "{serial}.png?size=big", false},  // a query part
      {base + "cover.png", false},              // no marker
      {"http://covers.example/{serial}.png", false},
      {"https://covers.example:8443/{serial}.png", false},
      {"https://-covers.example/{serial}", false},
      {"https://{serial}.example/x", false},
      {base + "{serial.png", false},  // an unclosed marker
      {base + "%7Bserial%7D{serial}", false},
      {base + "a b/{serial}", false},
      {"https://", false},
  };
  for (const Row& row : rows) EXPECT_EQ(launcher_cover_template_ok(row.text.c_str()), row.ok) << row.text;
  EXPECT_FALSE(launcher_cover_template_ok(nullptr));

  const std::string stem = base + "{serial}";
  // The length limit: the stem has 35 characters, so 364 letters make 399, which is accepted, and
  // one more makes 400, which is not.
  EXPECT_TRUE(launcher_cover_template_ok((stem + std::string(399 - stem.size(), 'a')).c_str()));
  EXPECT_FALSE(launcher_cover_template_ok((stem + std::string(400 - stem.size(), 'a')).c_str()));
  // A non-zero second argument withdraws the offer even for a good template; with 0 the template
  // alone decides.
  EXPECT_FALSE(launcher_cover_fetch_offered((base + "{serial}").c_str(), 1));
  EXPECT_TRUE(launcher_cover_fetch_offered((base + "{serial}").c_str(), 0));
  EXPECT_FALSE(launcher_cover_fetch_offered(base.c_str(), 0));
}

TEST(CoverUrl, ReplacesEveryMarkerOrLeavesTheBufferEmpty) {
  char url[kLauncherCoverUrlSize];
  ASSERT_TRUE(launcher_cover_url("https://c.example/{serial}/{serial}.png", "slus_012.34", url, sizeof(url)));
  EXPECT_STREQ(url, "https://c.example/SLUS-01234/SLUS-01234.png");

  const char* tmpl = "https://c.example/{serial}";
  // 28 characters and the NUL make 29 bytes. A buffer of 29 is enough, while 28 would hold the
  // text without its end and is refused.
  const size_t exact = strlen("https://c.example/SLUS-01234") + 1;
  std::vector<char> buffer(exact, 'x');
  EXPECT_TRUE(launcher_cover_url(tmpl, "SLUS-01234", buffer.data(), exact));
  // Filled again, so that the empty string checked below has to come from the refused call and not
  // from what was there before.
  buffer.assign(exact, 'x');
  EXPECT_FALSE(launcher_cover_url(tmpl, "SLUS-01234", buffer.data(), exact - 1));
  EXPECT_STREQ(buffer.data(), "");
  EXPECT_FALSE(launcher_cover_url(tmpl, "SLUS-1234", url, sizeof(url)));
  // The buffer still held the URL from the first call, so this shows that a refused serial clears
  // it.
  EXPECT_STREQ(url, "");
}

TEST(CoverText, EachResultHasItsText) {
  // Plain numbers instead of the constants tie each text to its value, so reordering the results
  // would show up here. Values outside 1 to 9 give an empty text.
  EXPECT_STREQ(launcher_cover_state_text(0), "");
  EXPECT_STREQ(launcher_cover_state_text(1), "Fetching the cover...");
  EXPECT_STREQ(launcher_cover_state_text(2), "Cover saved.");
  EXPECT_STREQ(launcher_cover_state_text(3), "No cover for this disc at the source.");
  EXPECT_STREQ(launcher_cover_state_text(4), "The cover could not be fetched (no network?).");
  EXPECT_STREQ(launcher_cover_state_text(5), "The file that came back is not a picture.");
  EXPECT_STREQ(launcher_cover_state_text(6), "This disc has no serial to look up.");
  EXPECT_STREQ(launcher_cover_state_text(7), "This system has no curl to fetch the cover with.");
  EXPECT_STREQ(launcher_cover_state_text(8), "The cover could not be saved in the game folder.");
  EXPECT_STREQ(launcher_cover_state_text(9), "This game does not name a place to fetch covers from.");
  EXPECT_STREQ(launcher_cover_state_text(10), "");
  EXPECT_STREQ(launcher_cover_state_text(-1), "");
}

TEST_F(CoverFiles, OnlyRealPicturesOfTheRightSizesPass) {
  Bytes sof3 = progressive_jpeg(64, 64);
  // Only the frame marker changes, from progressive to lossless; everything else is the file that
  // passes, so the frame type alone can cause the refusal.
  sof3[sof3.find("\xFF\xC2") + 1] = '\xC3';
  Bytes short_ihdr = png(64, 64);
  // Bytes 8 to 11 of a PNG hold the length of its first chunk, high byte first. IHDR always has 13
  // bytes, so 12 is wrong although the rest is intact.
  short_ihdr[11] = 12;
  Bytes broken_data = png(64, 64);
  // Starting at 60 keeps the signature, IHDR and the head of the data chunk, and the last 20 bytes
  // keep the end. The size still reads as 64 x 64, so only decoding the data can find the damage.
  for (size_t i = 60; i < broken_data.size() - 20; ++i) broken_data[i] = char(i * 37);
  // This and the next three are longer than 1,024 bytes, so the size floor cannot be what refuses
  // them.
  const Bytes scan_first = "\xFF\xD8\xFF\xDA" + be16(8) + Bytes(2000, '\0');
  // A length includes its own two bytes, so 1 is impossible; a reader that subtracted 2 from it
  // would go below zero.
  const Bytes length_one = "\xFF\xD8\xFF\xFE" + be16(1) + Bytes(2000, '\0');
  // The segment claims 65,535 bytes in a file of 2,006, so a reader that trusted the length would
  // run off the end.
  const Bytes past_end = "\xFF\xD8\xFF\xFE" + be16(0xFFFF) + Bytes(2000, '\0');
  const Bytes html = "<!DOCTYPE html><html><body>" + Bytes(2000, 'x') + "</body></html>";
  // Many rows come in pairs on both sides of a limit: 1,024 and 1,023 bytes, 8 MiB and one byte
  // more, 4,096 and 4,097 pixels. When a limit changes, both rows of its pair have to move.
  struct Row {
    const char* why;
    Bytes bytes;
    bool ok;
  } rows[] = {
      {"PNG 64 x 64", png(64, 64), true},
      {"PNG 4,096 wide", png(4096, 64), true},
      {"PNG 4,096 tall", png(64, 4096), true},
      {"baseline JPEG", baseline_jpeg(64, 64), true},
      {"progressive JPEG", progressive_jpeg(64, 64), true},
      {"progressive JPEG at the marker limit", progressive_jpeg(64, 64, 4093), true},
      {"exactly 1,024 bytes", padded(png(64, 64, false), 1024), true},
      {"exactly 8 MiB", padded(png(64, 64, false), kLauncherCoverFileMax), true},
      {"PNG 63 x 100", png(63, 100), false},
      {"PNG 4,097 wide", png(4097, 64), false},
      {"IHDR length 12", short_ihdr, false},
      {"PNG whose data does not decode", broken_data, false},
      {"JPEG SOF3", sof3, false},
      {"a scan before any frame header", scan_first, false},
      {"a segment length of 1", length_one, false},
      {"a segment past the end", past_end, false},
      {"4,097 fill bytes", progressive_jpeg(64, 64, 4097), false},
      {"5,000 markers", progressive_jpeg(64, 64, 0, 5000), false},
      {"1,023 bytes", padded(png(64, 64, false), 1023), false},
      {"8 MiB + 1", padded(png(64, 64, false), kLauncherCoverFileMax + 1), false},
      {"an HTML page", html, false},
  };
  for (const Row& row : rows) {
    const std::string path = write("picture", row.bytes);
    // Impossible sizes to begin with, so an accepted file passes the check below only if the call
    // really filled them in.
    int w = -1, h = -1;
    EXPECT_EQ(launcher_cover_check_file(path.c_str(), &w, &h), row.ok) << row.why;
    if (row.ok) EXPECT_TRUE(w >= 64 && h >= 64) << row.why;
  }
  // A folder can be opened for reading on Linux, so it needs refusing just like a missing file.
  // Both calls also pass null for the sizes.
  EXPECT_FALSE(launcher_cover_check_file(dir_.c_str(), nullptr, nullptr));
  EXPECT_FALSE(launcher_cover_check_file((dir_ + "missing").c_str(), nullptr, nullptr));
}

// A fake fetch: answers one code per call (the last one again when they run
// out), writing `content` first when it answers "downloaded".
struct FakeFetch {
  // Must not be empty: the index in call() is computed as a size minus 1 and would wrap around.
  std::vector<int> answers;
  Bytes content;
  // Every call is noted here before it is answered, so the size is the number of fetches made.
  std::vector<std::string> urls;
  static int call(void* user, const char* url, const char* path) {
    auto* f = static_cast<FakeFetch*>(user);
    f->urls.emplace_back(url);
    // The URL was added just above, so the first call takes index 0. With two answers a third call
    // gives min(3, 2) - 1 = 1, the last one again.
    const int answer = f->answers[std::min(f->urls.size(), f->answers.size()) - 1];
    if (answer == kLauncherCoverFetchDownloaded) put(path, f->content);
    return answer;
  }
  static void put(const char* path, const Bytes& bytes) {
    FILE* file = fopen(path, "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
};

constexpr const char kTemplate[] = "https://covers.example/psx/{serial}.jpg";

TEST_F(CoverFiles, SerialsAreTriedInOrderAndTheWorstNoteDecides) {
  // The second is the first in another spelling. Once normalised it is a repeat and is skipped,
  // which is why no row expects more than two calls.
  const char* three[] = {"SLUS-01234", "slus01234", "SCUS-00001"};
  char found[kLauncherCoverSerialSlot];
  struct Row {
    const char* why;
    std::vector<int> answers;
    Bytes content;
    LauncherCoverResult result;
    // How many fetches the row allows. Only a missing tool ends the attempts at the first serial
    // without a picture, as the next serial could do no better.
    size_t calls;
  } rows[] = {
      {"404 everywhere", {kLauncherCoverFetchNotFound}, "", kLauncherCoverNotFound, 2},
      {"an HTML page with status 200", {kLauncherCoverFetchDownloaded}, "<html>" + Bytes(2000, 'x'), kLauncherCoverNotPicture, 2},
      {"no tool stops at once", {kLauncherCoverFetchNoTool}, "", kLauncherCoverNoCurl, 1},
      {"a failure, then not found", {kLauncherCoverFetchFailed, kLauncherCoverFetchNotFound}, "", kLauncherCoverNotFetched, 2},
      {"a picture at the second", {kLauncherCoverFetchNotFound, kLauncherCoverFetchDownloaded}, png(64, 64), kLauncherCoverSaved, 2},
  };
  for (const Row& row : rows) {
    // A new fake for each row, so that the URLs are counted from zero.
    FakeFetch fake{row.answers, row.content, {}};
    const std::string out = dir_ + "cover.jpg";
    EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, three, 3, out.c_str(), FakeFetch::call, &fake, found), row.result)
        << row.why;
    ASSERT_EQ(fake.urls.size(), row.calls) << row.why;
    EXPECT_EQ(fake.urls[0], "https://covers.example/psx/SLUS-01234.jpg") << row.why;
    if (row.calls > 1) EXPECT_EQ(fake.urls[1], "https://covers.example/psx/SCUS-00001.jpg") << row.why;
    // The serial is reported only with a saved cover. The buffer starts out uninitialised, so the
    // empty text has to be written by the call.
    EXPECT_STREQ(found, row.result == kLauncherCoverSaved ? "SCUS-00001" : "") << row.why;
    EXPECT_EQ(exists("cover.jpg"), row.result == kLauncherCoverSaved) << row.why;
    // The download goes to a working name beside the cover and has to be gone afterwards, whatever
    // the result.
    EXPECT_FALSE(exists("cover.jpg.part")) << row.why;
    unlink(out.c_str());
  }
}

TEST_F(CoverFiles, WhatCannotBeTriedAnswersBeforeAnyFetch) {
  // One fake serves all the calls below and would deliver a good picture, so a fetch made too
  // early would show both in the result and in the URL list checked at the end.
  FakeFetch fake{{kLauncherCoverFetchDownloaded}, png(64, 64), {}};
  const char* good[] = {"SLUS-01234"};
  const char* bad[] = {"SLUS-1234", "", nullptr};
  const std::string out = dir_ + "c.png";
  // Filled up to 1,025 characters whatever the length of the test folder's name, to be too long
  // for a cover path.
  const std::string long_path = dir_ + std::string(1025 - dir_.size(), 'p');
  std::string long_url_template = "https://c.example/";
  for (int i = 0; i < 47; ++i) long_url_template += "{serial}";  // 394 characters, 488 once expanded
  char found[kLauncherCoverSerialSlot];
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, good, 1, "", FakeFetch::call, &fake, found), kLauncherCoverCannotSave);
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, good, 1, long_path.c_str(), FakeFetch::call, &fake, found),
            kLauncherCoverCannotSave);
  EXPECT_EQ(launcher_cover_fetch_sync("https://c.example/a.png", good, 1, out.c_str(), FakeFetch::call, &fake, found),
            kLauncherCoverNoSource);
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, good, 0, out.c_str(), FakeFetch::call, &fake, found),
            kLauncherCoverNoSerial);
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, bad, 3, out.c_str(), FakeFetch::call, &fake, found),
            kLauncherCoverNoSerial);
  // A template that passes, whose URL does not fit: no attempt.
  ASSERT_TRUE(launcher_cover_template_ok(long_url_template.c_str()));
  EXPECT_EQ(launcher_cover_fetch_sync(long_url_template.c_str(), good, 1, out.c_str(), FakeFetch::call, &fake, found),
            kLauncherCoverNoSerial);
  EXPECT_TRUE(fake.urls.empty());
}

TEST_F(CoverFiles, OnlyAPictureThatPassedReplacesACover) {
  const Bytes old_cover = png(64, 64);
  write("c.png", old_cover);
  const std::string out = dir_ + "c.png";
  const char* serial[] = {"SLUS-01234"};
  char found[kLauncherCoverSerialSlot];
  // Longer than the size floor, so the page is refused for what it contains.
  FakeFetch page{{kLauncherCoverFetchDownloaded}, "<html>" + Bytes(5000, 'x'), {}};
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serial, 1, out.c_str(), FakeFetch::call, &page, found),
            kLauncherCoverNotPicture);
  // The refused page must not have touched the old cover, which is why a download is checked under
  // its working name before it takes the cover's place.
  EXPECT_EQ(read("c.png"), old_cover);

  // A JPEG for a cover named .png: the check goes by the content and not by the ending. Being a
  // different picture, it also shows that the old bytes were really replaced.
  const Bytes new_cover = baseline_jpeg(80, 96);
  FakeFetch picture{{kLauncherCoverFetchDownloaded}, new_cover, {}};
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serial, 1, out.c_str(), FakeFetch::call, &picture, found),
            kLauncherCoverSaved);
  EXPECT_EQ(read("c.png"), new_cover);
  EXPECT_FALSE(exists("c.png.part"));

  // A folder with something in it at the cover's name cannot be replaced.
  ASSERT_EQ(mkdir((dir_ + "d.png").c_str(), 0755), 0);
  // A file cannot be renamed over a folder. The fetch and the picture check therefore succeed and
  // only the last step fails, and that too must clean up the working file.
  write("d.png/keep", "x");
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serial, 1, (dir_ + "d.png").c_str(), FakeFetch::call, &picture,
                                      found),
            kLauncherCoverCannotSave);
  EXPECT_FALSE(exists("d.png.part"));
}

TEST_F(CoverFiles, CurlGetsExactlyItsArgumentsAndThreeStreams) {
  const std::string picture = write("picture.png", png(64, 64));
  // A descriptor this process leaves open across exec must not reach curl.
  const int null_fd = open("/dev/null", O_RDONLY);
  // A descriptor made by dup2 does not have close-on-exec set, so a child would inherit it unless
  // the launcher prevents that. 100 is far above the numbers a small script uses.
  const int leaked = dup2(null_fd, 100);
  close(null_fd);
  ASSERT_EQ(leaked, 100);
  // The script notes its arguments one per line and where streams 0 and 2 lead, then plays a
  // successful download. The eleventh argument is the path after -o; the braces are needed because
  // the shell reads $11 as $1 and a 1. The exec at the end lets ls replace the shell and list the
  // descriptors it inherited.
  stub("printf '%s\\n' \"$@\" > '" + dir_ + "args'\n" +
       "readlink /proc/self/fd/0 /proc/self/fd/2 > '" + dir_ + "streams'\n" +
       "cp '" + picture + "' \"${11}\"\nprintf 200\nexec ls /proc/self/fd > '" + dir_ + "fds'");
  // E9 on its own is not valid UTF-8, so the name gets through only if nobody converts it on the
  // way.
  const std::string out = dir_ + "caf\xE9.png";  // bytes as they are
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://c.example/SLUS-01234.png", out.c_str()),
            kLauncherCoverFetchDownloaded);
  // Closed before the checks, so that it does not stay open for later tests.
  close(leaked);
  // The order matters as well as the content: the stubs find the output path by its position, so a
  // new option before -o means changing ${11} in all of them.
  EXPECT_EQ(read("args"), "-s\n-S\n-L\n--max-time\n20\n--proto\n=https\n--proto-redir\n=https\n-o\n" + out +
                              "\n-w\n%{http_code}\nhttps://c.example/SLUS-01234.png\n");
  EXPECT_EQ(read("streams"), "/dev/null\n/dev/null\n");
  // The newline in front lets the search match a whole line even when 100 comes first, without
  // taking 1001 for it.
  const std::string fds = "\n" + read("fds");
  EXPECT_EQ(fds.find("\n100\n"), std::string::npos) << fds;
  EXPECT_EQ(read("caf\xE9.png"), read("picture.png"));
  EXPECT_FALSE(exists("caf\xE9.png.code"));
}

TEST_F(CoverFiles, TheStatusTextDecidesWhatADownloadIs) {
  struct Row {
    const char* why;
    std::string script;
    // A download needs the exact text 200 and a clean exit, and 404 counts only with a clean exit
    // too. The last row grows the status output to 1 GiB after the 404, so the reader has to take
    // a bounded piece and must not load the whole file.
    int answer;
  } rows[] = {
      {"200", "printf 200", kLauncherCoverFetchDownloaded},
      {"404", "printf 404", kLauncherCoverFetchNotFound},
      {"200 with a failed run", "printf 200; exit 22", kLauncherCoverFetchFailed},
      {"404 with a failed run", "printf 404; exit 6", kLauncherCoverFetchFailed},
      {"2000", "printf 2000", kLauncherCoverFetchFailed},
      {"20", "printf 20", kLauncherCoverFetchFailed},
      {"abc", "printf abc", kLauncherCoverFetchFailed},
      {"nothing", "true", kLauncherCoverFetchFailed},
      {"1 GB after 404", "printf 404; truncate -s 1073741824 /proc/self/fd/1", kLauncherCoverFetchNotFound},
  };
  const std::string out = dir_ + "c.png";
  for (const Row& row : rows) {
    // Every stub leaves a byte at the output path first. Without it the check that nothing remains
    // after a failure would pass even if nobody cleaned up.
    stub("printf x > \"${11}\"\n" + row.script);
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://c.example/x.png", out.c_str()), row.answer) << row.why;
    EXPECT_EQ(exists("c.png"), row.answer == kLauncherCoverFetchDownloaded) << row.why;
    EXPECT_FALSE(exists("c.png.code")) << row.why;
  }
}

TEST_F(CoverFiles, UrlsAndToolsThatDoNotQualifyStartNothing) {
  const std::string out = dir_ + "c.png";
  // The script leaves a mark when it runs, so a refusal before the start can be told from a run
  // that failed.
  stub("touch '" + dir_ + "ran'\nprintf 404");
  const std::string head = "https://";
  // 8 + 440 makes 448 characters, one more than is accepted; the same URL with 439 letters, 447 in
  // all, is started further down.
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, (head + std::string(440, 'a')).c_str(), out.c_str()),
            kLauncherCoverFetchFailed);
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://c.example/x.png?y=1", out.c_str()), kLauncherCoverFetchFailed);
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://", out.c_str()), kLauncherCoverFetchFailed);
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://c.example/x.png", ""), kLauncherCoverFetchFailed);
  EXPECT_FALSE(exists("ran"));
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, (head + std::string(439, 'a')).c_str(), out.c_str()),
            kLauncherCoverFetchNotFound);
  // The counterpart of the check above: the same stub does leave its mark when it is started, so
  // the missing mark meant something.
  EXPECT_TRUE(exists("ran"));

  write("plain", "#!/bin/sh\n");
  // Three ways not to be a tool: no such file, a folder, and a script without the execute bit.
  const std::string missing = dir_ + "missing", folder = dir_, plain = dir_ + "plain";
  for (const std::string& tool : {missing, folder, plain}) {
    launcher_cover_set_tool_for_test(tool.c_str(), 0, 0);
    EXPECT_FALSE(launcher_cover_tool_available()) << tool;
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://c.example/x.png", out.c_str()), kLauncherCoverFetchNoTool)
        << tool;
  }
}

TEST_F(CoverFiles, ACurlThatHangsIsKilled) {
  // The exec puts sleep in the shell's place, so killing the started process ends the sleep too
  // and leaves no child behind. The wait of 50 ms replaces the normal one to keep the test short.
  stub("printf x > \"${11}\"\nexec sleep 30", 50);
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://c.example/x.png", (dir_ + "c.png").c_str()),
            kLauncherCoverFetchFailed);
  // The stub had already written a byte, so the unfinished download has to be removed after the
  // kill.
  EXPECT_FALSE(exists("c.png"));
  EXPECT_FALSE(exists("c.png.code"));
}

TEST_F(CoverFiles, TheDefaultFetchSavesOnlyPicturesAndLeavesNoWorkingFiles) {
  const char* serial[] = {"slus_012.34"};
  char found[kLauncherCoverSerialSlot];
  const std::string out = dir_ + "c.png";
  const std::string picture = write("picture.png", png(64, 64));
  // The padding makes the page 6 + 1200 + 7 = 1213 bytes, above the size floor, so it is refused
  // for not being a picture and not for its length.
  stub("printf '<html>%1200s</html>' x > \"${11}\"\nprintf 200");
  // A null fetch selects the built-in one, which runs the tool set by stub().
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serial, 1, out.c_str(), nullptr, nullptr, found),
            kLauncherCoverNotPicture);
  // Two steps each add an ending: the cover is fetched as c.png.part, and the fetch keeps its own
  // working file beside that as c.png.part.code.
  EXPECT_FALSE(exists("c.png") || exists("c.png.part") || exists("c.png.part.code"));
  stub("cp '" + picture + "' \"${11}\"\nprintf 200");
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serial, 1, out.c_str(), nullptr, nullptr, found), kLauncherCoverSaved);
  EXPECT_STREQ(found, "SLUS-01234");
  EXPECT_EQ(read("c.png"), read("picture.png"));
  EXPECT_FALSE(exists("c.png.part") || exists("c.png.part.code"));
}

// A fetch that waits until the test lets it go.
struct GatedFetch {
  // Guards both flags, which the job's thread and the test's thread share.
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  static int call(void* user, const char*, const char*) {
    auto* g = static_cast<GatedFetch*>(user);
    std::unique_lock<std::mutex> hold(g->lock);
    g->entered = true;
    g->changed.notify_all();
    // Waiting gives up the lock, so release() can take it. The condition also covers a release
    // that came first, and since released stays true, later calls of the same job pass straight
    // through.
    g->changed.wait(hold, [g] { return g->released; });
    return kLauncherCoverFetchNotFound;
  }
  void wait_entered() {
    std::unique_lock<std::mutex> hold(lock);
    // The condition is checked before waiting, so nothing is lost if the fetch was entered before
    // the test got here.
    changed.wait(hold, [this] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
};

// Polls without a time limit, so a job held by a GatedFetch has to be released first or this never
// returns.
int32_t wait_for_job() {
  int32_t state;
  while ((state = launcher_cover_job_poll(nullptr)) == kLauncherCoverFetching) std::this_thread::yield();
  return state;
}

TEST_F(CoverFiles, OneJobAtATimeAndItsEndIsTakenOnce) {
  wait_for_job();  // an earlier test's job, if any
  // Drops an end that an earlier test left untaken, which would otherwise be mistaken for this
  // test's own.
  launcher_cover_job_take_finished();
  // Seven entries, of which "bad" is invalid and "slus01234" repeats the first. Five usable ones
  // remain, one more than a job tries, so SCES-00004 must never be asked for.
  const char* serials[] = {"SLUS-01234", "bad", "slus01234", "SCUS-00001", "SCES-00002", "SCES-00003", "SCES-00004"};
  const std::string out = dir_ + "c.png";
  GatedFetch gate;
  ASSERT_TRUE(launcher_cover_job_start(kTemplate, serials, 7, out.c_str(), GatedFetch::call, &gate));
  // From here the job is known to be inside its fetch and cannot finish, so the three checks that
  // follow do not depend on timing.
  gate.wait_entered();
  EXPECT_EQ(launcher_cover_job_poll(nullptr), kLauncherCoverFetching);
  EXPECT_FALSE(launcher_cover_job_start(kTemplate, serials, 7, out.c_str(), GatedFetch::call, &gate));
  EXPECT_FALSE(launcher_cover_job_take_finished());
  gate.release();
  // Waiting for the end is also what keeps the gate usable: the job holds a pointer to this local
  // object.
  EXPECT_EQ(wait_for_job(), kLauncherCoverNotFound);
  EXPECT_TRUE(launcher_cover_job_take_finished());
  EXPECT_FALSE(launcher_cover_job_take_finished());
  EXPECT_EQ(launcher_cover_job_poll(nullptr), kLauncherCoverNotFound);  // it stays until the next start

  FakeFetch fake{{kLauncherCoverFetchNotFound, kLauncherCoverFetchDownloaded}, png(64, 64), {}};
  ASSERT_TRUE(launcher_cover_job_start(kTemplate, serials, 7, out.c_str(), FakeFetch::call, &fake));
  // Only after the job has ended may the test read the fake's URLs, because the job's thread adds
  // to them without a lock.
  EXPECT_EQ(wait_for_job(), kLauncherCoverSaved);
  char found[kLauncherCoverSerialSlot] = "";
  EXPECT_EQ(launcher_cover_job_poll(found), kLauncherCoverSaved);
  EXPECT_STREQ(found, "SCUS-00001");
  EXPECT_TRUE(launcher_cover_job_take_finished());
  // Four usable serials at most, without the repeat and the invalid one.
  ASSERT_EQ(fake.urls.size(), 2u);

  FakeFetch counting{{kLauncherCoverFetchNotFound}, "", {}};
  ASSERT_TRUE(launcher_cover_job_start(kTemplate, serials, 7, out.c_str(), FakeFetch::call, &counting));
  EXPECT_EQ(wait_for_job(), kLauncherCoverNotFound);
  EXPECT_EQ(counting.urls.size(), 4u);
  // The order tried is SLUS-01234, SCUS-00001, SCES-00002, SCES-00003; the skipped entries do not
  // use up any of the four places.
  EXPECT_EQ(counting.urls.back(), "https://covers.example/psx/SCES-00003.jpg");

  const std::string long_template = "https://c.example/{serial}" + std::string(400, 'a');
  // The template has 426 characters and is refused, but by the job's result and not by the start.
  // The start is also accepted although nobody took the previous job's end.
  ASSERT_TRUE(launcher_cover_job_start(long_template.c_str(), serials, 7, out.c_str(), FakeFetch::call, &counting));
  EXPECT_EQ(wait_for_job(), kLauncherCoverNoSource);
  // An empty output path, in contrast, is refused at once and no job begins.
  EXPECT_FALSE(launcher_cover_job_start(kTemplate, serials, 7, "", FakeFetch::call, &counting));
  // Takes the last end, so that none is left over for a later test.
  launcher_cover_job_take_finished();
}

}  // namespace
