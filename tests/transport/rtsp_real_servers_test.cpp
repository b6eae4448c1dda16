// Sessions by URL against servers with the habits of real cameras: each row is a simulated
// server with one quirk (or an authentication scheme), played through the whole library, and
// what arrives must decode. Where the quirk is a server's normal behaviour, the connection must
// also hold for the whole run. The rows run side by side, so the suite waits for them once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim/rtsp_server.h"
#include "ipcam.h"
#include "support/frame_collector.h"
#include "support/media.h"
#include "support/scoped_timeouts.h"

using namespace kestrel_test;
using camsim::ChannelConfig;
using Auth = camsim::RtspAuthConfig::Scheme;

namespace {

constexpr auto kRun = std::chrono::seconds(10);
#if defined(__SANITIZE_THREAD__)
constexpr uint32_t kReceiveTimeoutMs = 10000;  // the race detector slows every thread manifold
#else
constexpr uint32_t kReceiveTimeoutMs = 3000;
#endif
constexpr std::size_t kPicturesWanted = 40;

struct Row {
    const char *name;
    ChannelConfig channel;
    Auth auth = Auth::None;
    bool qop = true;
    bool udp = false;
    bool holds = true;  // the connection must last the whole run
    const char *path = "/CH01";
    int staleAfterSeconds = 0;  // the server's nonces go stale after this long
};

ChannelConfig mpeg4(camsim::StreamFaults faults = {}) {
    ChannelConfig c;
    c.width = 320;
    c.height = 240;
    c.fps = 15;  // two dozen servers and sessions share the machine, sanitizers included
    c.faults = faults;
    return c;
}

ChannelConfig nal(ChannelConfig::Codec codec, camsim::StreamFaults faults = {}) {
    ChannelConfig c = mpeg4(faults);
    c.codec = codec;
    return c;
}

ChannelConfig jpeg(int q, bool endMarker = true, camsim::StreamFaults faults = {}) {
    ChannelConfig c = mpeg4(faults);
    c.codec = ChannelConfig::Codec::Jpeg;
    c.jpegQ = q;
    c.jpegEndMarker = endMarker;
    return c;
}

std::vector<Row> rows() {
    std::vector<Row> r;
    r.push_back({"lower-case headers, odd blanks", mpeg4({.oddHeaders = true})});
    r.push_back({"absolute controls", mpeg4({.absoluteControls = true})});
    ChannelConfig dahua = mpeg4({.queryInBase = true});
    dahua.paths = {"/cam/realmonitor?channel=1&subtype=0"};
    r.push_back({"Content-Base with a query", dahua, Auth::None, true, false, true,
                 "/cam/realmonitor?channel=1&subtype=0"});
    r.push_back({"no Content-Base, no Content-Type",
                 mpeg4({.noContentBase = true, .noContentType = true})});
    r.push_back({"description: LF lines, blanks, lower case, type 111, other rtpmap",
                 mpeg4({.sdpLfOnly = true,
                        .sdpTrailingBlanks = true,
                        .sdpLowerCase = true,
                        .sdpExtraRtpmap = true,
                        .videoPayloadType = 111})});
    r.push_back({"extension headers and padding", mpeg4({.extensionEvery = 1, .paddingEvery = 3})});
    r.push_back(
        {"JPEG with two-byte extensions",
         jpeg(75, true, {.extensionEvery = 2, .twoByteExtension = true, .paddingEvery = 5})});
    r.push_back({"server requests between blocks", mpeg4({.serverRequestSeconds = 1})});
    r.push_back({"server SET_PARAMETER between blocks",
                 mpeg4({.serverRequestSeconds = 1, .serverRequestSet = true})});
    r.push_back({"short RTCP blocks", mpeg4({.shortRtcp = true})});
    ChannelConfig otherChannels = mpeg4({.interleavedBase = 4});
    otherChannels.audio = true;
    r.push_back({"other interleaved channels", otherChannels});
    r.push_back({"JPEG without end marker", jpeg(75, false)});
    r.push_back({"JPEG Q 6", jpeg(6)});
    r.push_back({"JPEG Q 18 without end marker", jpeg(18, false)});
    ChannelConfig sdpConfig = mpeg4();
    sdpConfig.configInBand = false;
    r.push_back({"MPEG-4 configuration only in the description", sdpConfig});
    r.push_back({"RTP before the PLAY reply", mpeg4({.rtpBeforePlayReply = true})});
    r.push_back({"session time-out, interleaved", mpeg4({.sessionTimeout = 4})});
    r.push_back({"session time-out, UDP", mpeg4({.sessionTimeout = 4}), Auth::None, true, true});
    r.push_back({"UDP with extensions and padding", mpeg4({.extensionEvery = 1, .paddingEvery = 2}),
                 Auth::None, true, true});
    ChannelConfig hik = mpeg4({.sessionTimeout = 4});
    hik.paths = {"/Streaming/Channels/101"};
    hik.namedMount = false;
    r.push_back({"Digest MD5 at a path of its own", hik, Auth::DigestMd5, true, false, true,
                 "/Streaming/Channels/101"});
    r.push_back({"Digest nonces going stale between keep-alives", mpeg4({.sessionTimeout = 4}),
                 Auth::DigestMd5, true, false, true, "/CH01", 1});
    r.push_back({"Digest SHA-256 without qop", mpeg4(), Auth::DigestSha256, false});
    r.push_back({"Digest both, SHA-256 first", mpeg4(), Auth::DigestBothShaFirst});
    r.push_back({"Basic and Digest offered", mpeg4(), Auth::BasicDigest});
    r.push_back({"Basic", jpeg(75), Auth::Basic, true, true});

    constexpr auto kH264 = ChannelConfig::Codec::H264, kH265 = ChannelConfig::Codec::H265;
    r.push_back({"H.264", nal(kH264)});
    r.push_back({"H.264 over UDP", nal(kH264), Auth::None, true, true});
    r.push_back({"H.264, parameter sets only in band", nal(kH264, {.noSprop = true})});
    r.push_back({"H.264, sprop with a trailing comma, no marker bits",
                 nal(kH264, {.spropTrailingComma = true, .noMarker = true})});
    r.push_back({"H.264, packetization mode 0", nal(kH264, {.singleNalUnits = true})});
    r.push_back({"H.264, a lost fragment now and then", nal(kH264, {.fragmentLossEvery = 40})});
    ChannelConfig sdpSets = nal(kH264);
    sdpSets.configInBand = false;
    r.push_back({"H.264, parameter sets only in the description", sdpSets});
    r.push_back({"H.265", nal(kH265)});
    r.push_back({"H.265 over UDP with Digest", nal(kH265), Auth::DigestMd5, true, true});
    r.push_back({"H.265, parameter sets only in band", nal(kH265, {.noSprop = true})});
    return r;
}

struct Played {
    Row row;
    camsim::StreamingServer server;
    FrameCollector collector;
    IPCamSession *session = nullptr;
};

std::size_t describes(const camsim::StreamingServer &server) {
    const auto requests = server.rtspRequests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto &r) { return r.method == "DESCRIBE"; });
}

// The frame rate of the latest format message; 0 when none came.
double reportedFrameRate(const FrameCollector &collector) {
    double rate = 0;
    for (const Delivered &d : collector.frames()) {
        if (d.kind != IPCAM_MSG_FORMAT || d.payload.size() != sizeof(StreamFormatBlock)) continue;
        StreamFormatBlock block;
        std::memcpy(&block, d.payload.data(), sizeof block);
        rate = block.frameRate;
    }
    return rate;
}

std::vector<std::string> pictures(const FrameCollector &collector) {
    std::vector<std::string> got;
    bool started = false;
    for (const Delivered &d : collector.frames()) {
        started = started || d.kind == IPCAM_FRAME_KEY;
        if (started && (d.kind == IPCAM_FRAME_KEY || d.kind == IPCAM_FRAME_DEPENDENT))
            got.push_back(d.payload);
    }
    return got;
}

TEST(RtspRealServers, EveryQuirkPlaysAndNormalOnesKeepTheConnection) {
    ScopedTimeouts timeouts(kReceiveTimeoutMs);
    std::vector<std::unique_ptr<Played>> played;
    int id = 7000;
    for (const Row &row : rows()) {
        auto p = std::make_unique<Played>();
        p->row = row;
        ASSERT_FALSE(p->server.addChannel(row.channel).empty()) << row.name;
        camsim::RtspAuthConfig auth;
        auth.scheme = row.auth;
        auth.qop = row.qop;
        auth.staleAfterSeconds = row.staleAfterSeconds;
        p->server.setAuth(auth);
        ASSERT_TRUE(p->server.start()) << row.name;
        const std::string url =
            "rtsp://admin:secret@127.0.0.1:" + std::to_string(p->server.port()) + row.path;
        ASSERT_EQ(IPCamCreateUrl(&p->session, url.c_str(), nullptr, nullptr, ++id), 0) << url;
        IPCamSetTransport(p->session, row.udp ? 1 : 0, 0);
        // A Basic-only server is played only when the password may go in clear.
        IPCamSetOption(p->session, IPCAM_OPTION_CLEAR_PASSWORD, row.auth == Auth::Basic);
        ASSERT_EQ(
            IPCamAction(p->session, &FrameCollector::callback, &p->collector, IPCAM_ACTION_VIDEO),
            0);
        played.push_back(std::move(p));
    }
    std::this_thread::sleep_for(kRun);  // the run itself: every row streams meanwhile

    for (const auto &p : played) {
        SCOPED_TRACE(p->row.name);
        const std::vector<std::string> got = pictures(p->collector);
        EXPECT_GE(got.size(), kPicturesWanted) << "status " << IPCamGetStatus(p->session);
        if (got.empty()) continue;
        // The simulator states no rate for MPEG-4, where 30 is reported; the others give their
        // rate in the description (and H.264/H.265 in their sequence parameter sets too).
        const bool stated = p->row.channel.codec != ChannelConfig::Codec::Mpeg4;
        EXPECT_EQ(reportedFrameRate(p->collector), stated ? 15.0 : 30.0);
        if (p->row.channel.codec != ChannelConfig::Codec::Jpeg) {
            const TestCodec codec = p->row.channel.codec == ChannelConfig::Codec::H264 ? TestCodec::H264
                                    : p->row.channel.codec == ChannelConfig::Codec::H265
                                        ? TestCodec::H265
                                        : TestCodec::Mpeg4;
            const Decoded d = decodeVideo(codec, got);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.width, 320);
        } else {
            for (const std::string &picture : got) {
                const Decoded d = decodeJpeg(picture);
                ASSERT_TRUE(d.ok) << "a picture of " << picture.size() << " bytes";
                EXPECT_EQ(d.height, 240);
            }
        }
        if (p->row.holds) {
            EXPECT_EQ(describes(p->server), 1u) << "the connection was dropped";
        }
        const camsim::RtspStatistics stats = p->server.statistics();
        EXPECT_EQ(stats.sessionsTimedOut, 0u) << "no keep-alive reached the server";
        EXPECT_EQ(stats.serverRequestWrongAnswers, 0u);
        EXPECT_GT(stats.rtcpValid, 0u) << "no receiver report reached the server";
        EXPECT_EQ(stats.rtcpInvalid, 0u) << stats.lastRtcpProblem;
        if (p->row.channel.faults.serverRequestSeconds > 0) {
            EXPECT_GE(stats.serverRequestAnswers, 5u);
        }
        if (p->row.auth != Auth::None) {
            EXPECT_EQ(stats.auth.refused, 0u);
        }
        if (p->row.staleAfterSeconds > 0) {
            EXPECT_GE(stats.auth.stale, 2u) << "the keep-alives met no stale nonce";
        }
    }
    EXPECT_EQ(IPCamAllDelete(), 0);
    for (const auto &p : played) {
        SCOPED_TRACE(p->row.name);
        // TEARDOWN ended the server's session before the connection closed.
        const auto requests = p->server.rtspRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "TEARDOWN");
        EXPECT_TRUE(p->server.waitUntilIdle(3000));
        p->server.stop();
    }
}

// A wrong password is tried once per connection attempt, and attempts come after a long
// pause: a camera that locks an account after a few wrong answers must not be driven to it.
TEST(RtspRealServers, ARefusedAccountIsNotTriedAgainSoon) {
    ScopedTimeouts timeouts(kReceiveTimeoutMs);
    camsim::StreamingServer server;
    ASSERT_FALSE(server.addChannel(mpeg4()).empty());
    server.setAuth({.scheme = Auth::DigestMd5});
    ASSERT_TRUE(server.start());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/CH01";
    IPCamSession *session = nullptr;
    ASSERT_EQ(IPCamCreateUrl(&session, url.c_str(), "admin", "wrong", 7100), 0);
    FrameCollector collector;
    ASSERT_EQ(IPCamAction(session, &FrameCollector::callback, &collector, IPCAM_ACTION_VIDEO), 0);
    // Three ordinary pauses' time: a loop of attempts would have answered three times by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    EXPECT_EQ(IPCamGetStatus(session), IPCAM_USER_OR_PASSWD_IS_ER);
    EXPECT_EQ(server.statistics().auth.refused, 1u);
    EXPECT_TRUE(collector.frames().empty());
    // The long pause still ends at once when the session goes.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IPCamAllDelete(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    server.stop();
}

}  // namespace
