#include "viewer/site_list.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "viewer/text_convert.h"

namespace kestrel {
namespace {

using kestrel_test::TempDir;

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

SiteRecord site(const char16_t *name, uint32_t port = 80) {
    SiteRecord s = defaultSiteRecord();
    setSiteName(s, name);
    s.port = port;
    return s;
}
Bytes file(std::initializer_list<const char16_t *> names) {
    std::vector<SiteRecord> records;
    for (const char16_t *n : names) records.push_back(site(n));
    return serializeSiteRecords(records);
}

TEST(SiteListFile, LoadPrecedence) {
    Bytes sevenHundred = file({u"Odd"});
    sevenHundred.resize(700, 0x5A);
    const struct {
        std::optional<Bytes> user, shipped;
        bool opened;
        std::vector<std::u16string> expected;
    } cases[] = {
        {file({u"U1", u"U2"}), file({u"S1"}), true, {u"U1", u"U2"}},
        {std::nullopt, file({u"S1"}), true, {u"S1"}},
        {std::nullopt, std::nullopt, false, {}},
        {Bytes{}, file({u"S1", u"S2"}), true, {}},  // an empty user file still wins
        {sevenHundred, std::nullopt, true, {u"Odd"}},
        {Bytes(611, 0x41), file({u"S1"}), true, {}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        if (c.user) writeFile(dir.file(kSiteListUserFile), *c.user);
        if (c.shipped) writeFile(dir.file(kSiteListFile), *c.shipped);
        SiteList list;
        list.append(site(u"Stale"));
        EXPECT_EQ(list.load(dir.path), c.opened);
        EXPECT_EQ(list.names(), c.expected);
    }
}

TEST(SiteListFile, RecordsKeptByteForByte) {
    // Every field full, no terminators, unknown flag bits and the spare byte set.
    SiteRecord odd;
    auto *raw = reinterpret_cast<uint8_t *>(&odd);
    for (std::size_t i = 0; i < sizeof odd; ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
    odd.port = 0x01020304;
    odd.viewFlags = 0xFD;
    odd.unused = 0xA5;
    SiteRecord afterZero = site(u"Cam", 554);  // bytes after the name's terminator
    afterZero.name[50] = u'x';
    SiteRecord url = site(u"Street", 0);  // a URL of the whole field, with its account
    const std::u16string address = u"rtsp://user:p%40ss@cam.example:8554/" +
                                   std::u16string(kSiteTextUnits - 36, u's');
    setSiteHost(url, address);
    setSiteAccount(url, u"viewer");
    url.protocolType = kProtocolRtspUrl;
    SiteRecord onvif = url;  // an ONVIF device's URL, account and profile
    setSiteHost(onvif, u"http://192.0.2.9:8080/onvif/device_service");
    onvif.protocolType = kProtocolOnvif;
    onvif.streamNumber = 5;

    TempDir dir;
    SiteList list;
    list.append(odd);
    list.append(afterZero);
    list.append(url);
    list.append(onvif);
    ASSERT_TRUE(list.save(dir.path));
    const Bytes bytes = readBytes(dir.file(kSiteListUserFile));
    ASSERT_EQ(bytes.size(), 4 * 612u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), &odd, 612));
    const uint8_t port[] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(bytes.data() + 400, port, 4));
    EXPECT_EQ(bytes[608], 0xFD);
    EXPECT_EQ(bytes[611], 0xA5);
    EXPECT_EQ(bytes[612 + 2 * 50], 'x');
    EXPECT_EQ(bytes[612 + 404], 'a');  // "admin"
    EXPECT_EQ(bytes[2 * 612 + 200 + 2 * 98], 's');  // the URL's last character, then its zero
    EXPECT_EQ(bytes[2 * 612 + 200 + 2 * 99], 0);
    EXPECT_EQ(bytes[2 * 612 + 610], kProtocolRtspUrl);
    EXPECT_EQ(bytes[3 * 612 + 609], 5);
    EXPECT_EQ(bytes[3 * 612 + 610], kProtocolOnvif);

    SiteList again;
    ASSERT_TRUE(again.load(dir.path));
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(0, std::memcmp(again.at(0), &odd, 612));
    EXPECT_EQ(0, std::memcmp(again.at(1), &afterZero, 612));
    EXPECT_EQ(0, std::memcmp(again.at(2), &url, 612));
    EXPECT_EQ(siteHost(*again.at(2)), address);
    EXPECT_EQ(0, std::memcmp(again.at(3), &onvif, 612));
}

TEST(SiteListFile, SaveReplacesWholeFilePrivately) {
    TempDir dir;
    writeFile(dir.file(kSiteListUserFile), file({u"A", u"B", u"C", u"D"}));
    chmod(dir.file(kSiteListUserFile).c_str(), 0644);
    SiteList list;
    ASSERT_TRUE(list.load(dir.path));
    ASSERT_TRUE(list.removeAt(1) && list.removeAt(1) && list.removeAt(1));
    ASSERT_TRUE(list.save(dir.path));
    EXPECT_EQ(readBytes(dir.file(kSiteListUserFile)), file({u"A"}));
    struct stat st {};
    ASSERT_EQ(stat(dir.file(kSiteListUserFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{kSiteListUserFile});

    ASSERT_TRUE(list.removeAt(-1));  // the last site: an empty file, not a missing one
    ASSERT_TRUE(list.save(dir.path));
    EXPECT_TRUE(readBytes(dir.file(kSiteListUserFile)).empty());
    EXPECT_TRUE(list.load(dir.path));
}

TEST(SiteListFile, FailedSaveKeepsOldFile) {
    SiteList list;
    for (const char16_t *n : {u"A", u"B", u"C"}) list.append(site(n));
    const Bytes old = file({u"Old"});

    {  // the write stops half-way (the file size limit binds root too)
        TempDir dir;
        writeFile(dir.file(kSiteListUserFile), old);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool saved3 = list.save(dir.path);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(saved3);
        EXPECT_EQ(readBytes(dir.file(kSiteListUserFile)), old);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{kSiteListUserFile});
    }
    EXPECT_FALSE(list.save("/tmp/kestrel-sites-missing/none"));
}

TEST(SiteListSharing, ConcurrentChangesLoseNothing) {
    TempDir dir;
    constexpr int kEach = 15;
    auto adder = [&](char16_t letter) {
        SiteList list;  // a window of its own
        for (int i = 0; i < kEach; ++i) {
            const std::u16string name{letter, char16_t(u'a' + i)};
            EXPECT_TRUE(list.change(dir.path, [&](SiteList &l) { l.append(site(name.c_str())); }));
        }
    };
    std::thread a(adder, u'A'), b(adder, u'B');
    a.join();
    b.join();
    SiteList result;
    ASSERT_TRUE(result.load(dir.path));
    std::vector<std::u16string> names = result.names();
    std::sort(names.begin(), names.end());
    std::vector<std::u16string> expected;
    for (char16_t letter : {u'A', u'B'})
        for (int i = 0; i < kEach; ++i) expected.push_back({letter, char16_t(u'a' + i)});
    EXPECT_EQ(names, expected);
}

TEST(SiteListSharing, FindsTheSiteWhereItIsNow) {
    SiteList list;
    for (const char16_t *n : {u"A", u"B", u"A", u"C"}) list.append(site(n));
    const struct {
        const char16_t *name;
        int hint, found;
    } cases[] = {
        {u"A", 2, 2}, {u"A", 0, 0}, {u"A", -1, 0}, {u"A", 3, 0},
        {u"C", 0, 3}, {u"C", 9, 3}, {u"D", 1, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(list.find(site(c.name), c.hint), c.found) << c.hint;
    SiteRecord other = site(u"B");
    other.unused = 1;  // equal means every byte
    EXPECT_EQ(list.find(other, 1), -1);
}

TEST(SiteListPositions, SelectionIndexRule) {
    using Op = bool (*)(SiteList &, int);
    const Op at = [](SiteList &l, int i) {  // writes through the site it finds
        SiteRecord *s = l.at(i);
        if (s) setSiteName(*s, u"X");
        return s != nullptr;
    };
    const Op remove = [](SiteList &l, int i) { return l.removeAt(i); };
    const Op copy = [](SiteList &l, int i) { return l.copyToEnd(i); };
    const Op replace = [](SiteList &l, int i) { return l.replace(i, site(u"X")); };
    const struct {
        Op op;
        int index;
        bool done;
        std::vector<std::u16string> after;
    } cases[] = {
        {at, -1, true, {u"X", u"B", u"C"}},
        {at, 2, true, {u"A", u"B", u"X"}},
        {at, 3, false, {u"A", u"B", u"C"}},
        {remove, -1, true, {u"B", u"C"}},
        {remove, 2, true, {u"A", u"B"}},
        {remove, 3, false, {u"A", u"B", u"C"}},
        {copy, -1, true, {u"A", u"B", u"C", u"A"}},
        {copy, 1, true, {u"A", u"B", u"C", u"B"}},
        {copy, 7, false, {u"A", u"B", u"C"}},
        {replace, 1, true, {u"A", u"X", u"C"}},
        {replace, -1, true, {u"X", u"B", u"C"}},
        {replace, 3, false, {u"A", u"B", u"C"}},
    };
    for (const auto &c : cases) {
        SiteList list;
        for (const char16_t *n : {u"A", u"B", u"C"}) list.append(site(n));
        EXPECT_EQ(c.op(list, c.index), c.done) << c.index;
        EXPECT_EQ(list.names(), c.after) << c.index;
        SiteList empty;
        EXPECT_FALSE(c.op(empty, -1));
        EXPECT_EQ(empty.size(), 0u);
    }
}

TEST(SiteListFields, ReadersStopAtFieldEnd) {
    SiteRecord s = defaultSiteRecord();
    std::fill(std::begin(s.name), std::end(s.name), u'n');
    std::fill(std::begin(s.host), std::end(s.host), u'h');
    std::memset(s.account, 'a', sizeof s.account);
    std::memset(s.password, 'p', sizeof s.password);
    EXPECT_EQ(siteName(s), std::u16string(99, u'n'));
    EXPECT_EQ(siteHost(s), std::u16string(99, u'h'));
    EXPECT_EQ(siteAccount(s), std::string(100, 'a'));
    EXPECT_EQ(sitePassword(s), std::string(100, 'p'));
    s.name[3] = 0;
    s.password[0] = 0;
    EXPECT_EQ(siteName(s), u"nnn");
    EXPECT_EQ(sitePassword(s), "");
}

TEST(SiteListFields, WritersCutToFit) {
    const std::u16string smile = u"\U0001F600";  // a surrogate pair, 4 UTF-8 bytes
    const struct {
        std::u16string text;
        std::size_t nameUnits, accountBytes;
    } cases[] = {
        {std::u16string(120, u'x'), 99, 99},
        {std::u16string(98, u'x') + smile, 98, 98},  // the pair would straddle the end
        {std::u16string(97, u'x') + smile, 99, 97},
        {std::u16string(50, u'\u00E9'), 50, 98},  // é: two bytes, never half of one
        {[&] {
             std::u16string t;
             for (int i = 0; i < 50; ++i) t += smile;
             return t;
         }(),
         98, 96},
        {u"admin", 5, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.size());
        SiteRecord s;
        std::memset(&s, 0xFF, sizeof s);
        setSiteName(s, c.text);
        setSiteAccount(s, c.text);
        EXPECT_EQ(siteName(s), c.text.substr(0, c.nameUnits));
        EXPECT_TRUE(
            std::all_of(s.name + c.nameUnits, std::end(s.name), [](char16_t u) { return u == 0; }));
        const std::string account = siteAccount(s);
        EXPECT_EQ(account.size(), c.accountBytes);
        EXPECT_EQ(fromUtf8(account), c.text.substr(0, fromUtf8(account).size()));
        EXPECT_TRUE(std::all_of(s.account + c.accountBytes, std::end(s.account),
                                [](char b) { return b == 0; }));
        EXPECT_EQ(s.port, 0xFFFFFFFFu);  // neighbours untouched
    }
}

TEST(SiteListFields, PortDigits) {  // "12ab" and "" are the editor test's
    const struct {
        const char16_t *text;
        uint32_t port;
    } cases[] = {{u" 80", 0},
                 {u"0080", 80},
                 {u"4294967295", 4294967295u},
                 {u"4294967296", 4294967295u},
                 {u"99999999999999999999999", 4294967295u}};
    for (const auto &c : cases) EXPECT_EQ(parsePort(c.text), c.port) << c.port;
}

}  // namespace
}  // namespace kestrel
