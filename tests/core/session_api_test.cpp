#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/control_factory.h"
#include "core/config.h"
#include "core/session.h"
#include "core/session_api.h"
#include "core/session_map.h"
#include "ipcam.h"
#include "support/loopback.h"
#include "support/scoped_timeouts.h"
#include "support/wait.h"

using namespace ipcam;
using namespace kestrel_test;

namespace {

class SessionApiTest : public ::testing::Test {
    kestrel_test::ScopedTimeouts timeouts{300};

  protected:
    void TearDown() override { EXPECT_EQ(IPCamAllDelete(), 0); }
    static IPCamSession *create(int id, int type = 1) {
        IPCamSession *s = nullptr;
        EXPECT_EQ(IPCamCreate(&s, "127.0.0.1", 80, "admin", "secret", id, type), 0);
        return s;
    }
};

struct CountingControl : CameraControl {
    std::atomic<int> calls{0};
    int result = 17;
    int Command(IPCamSession *, void *, void *) override {
        ++calls;
        return result;
    }
    int32_t GetValue() override { return 3; }
};

int recordCallback(void *, int, void *frame, int) {
    IPCamFreeFrame(frame);
    return 0;
}
int otherCallback(void *, int, void *frame, int) {
    IPCamFreeFrame(frame);
    return 1;
}

TEST_F(SessionApiTest, CreateChecksItsArguments) {
    const std::string t127(127, 'h'), t128(128, 'h');
    struct Case {
        const char *name;
        bool nullOut;
        std::string host, user, password;
        unsigned port;
        int expected;
        bool created;
    } cases[] = {
        {"plain", false, "127.0.0.1", "admin", "pw", 80, 0, true},
        {"null out", true, "127.0.0.1", "admin", "pw", 80, -1, false},
        {"highest port", false, "127.0.0.1", "", "", 65535, 0, true},
        {"port too high", false, "127.0.0.1", "", "", 65536, -2, false},
        {"127-character host", false, t127, "", "", 80, 0, true},
        {"128-character host", false, t128, "", "", 80, -1, false},
        {"account:password of 39", false, "h", std::string(19, 'u'), std::string(19, 'p'), 80, 0,
         true},
        {"account:password of 40", false, "h", std::string(20, 'u'), std::string(19, 'p'), 80, -1,
         false},
        {"128-character password", false, "h", "", t128, 80, -1, false},
    };
    int id = 100;
    for (const Case &c : cases) {
        IPCamSession *s = nullptr;
        int r = IPCamCreate(c.nullOut ? nullptr : &s, c.host.c_str(), c.port, c.user.c_str(),
                            c.password.c_str(), id, 1);
        EXPECT_EQ(r, c.expected) << c.name;
        EXPECT_EQ(s != nullptr, c.created) << c.name;
        if (s) {
            EXPECT_STREQ(s->hostGiven, c.host.c_str()) << c.name;
            EXPECT_STREQ(s->host, c.host.c_str()) << c.name;
            EXPECT_STREQ(s->user, c.user.c_str()) << c.name;
            EXPECT_STREQ(s->password, c.password.c_str()) << c.name;
            EXPECT_EQ(s->port, c.port) << c.name;
        }
        std::lock_guard lock(registry().createLock);
        EXPECT_EQ(registry().sessions.count(id), c.created ? 1u : 0u) << c.name;
        ++id;
    }
}

TEST_F(SessionApiTest, DuplicateIdLeavesTheOutputAlone) {
    IPCamSession *first = create(7);
    IPCamSession *out = reinterpret_cast<IPCamSession *>(0x1234);
    EXPECT_EQ(IPCamCreate(&out, "10.1.1.1", 81, "", "", 7, 2), 0);
    EXPECT_EQ(out, reinterpret_cast<IPCamSession *>(0x1234));
    EXPECT_STREQ(first->host, "127.0.0.1");
}

TEST_F(SessionApiTest, CreateUrlChecksItsArgumentsAndMakesAnRtspSession) {
    const std::string longestPassword(127, 'p'), tooLongUser(128, 'u');
    const struct {
        const char *url, *user, *password;
        int result;
        const char *host, *requestUri, *account, *secret;
        uint32_t port;
    } cases[] = {
        {"rtsp://cam:8554/Streaming/Channels/101", nullptr, nullptr, 0, "cam",
         "rtsp://cam:8554/Streaming/Channels/101", "", "", 8554},
        {"rtsp://a%20b:p%3Aw@10.1.2.3/x?y=1", nullptr, nullptr, 0, "10.1.2.3",
         "rtsp://10.1.2.3/x?y=1", "a b", "p:w", 554},
        // The arguments take the place of the URL's account, even when empty.
        {"rtsp://a:b@h/x", "admin", "", 0, "h", "rtsp://h/x", "admin", "", 554},
        {"rtsp://h/x", nullptr, longestPassword.c_str(), 0, "h", "rtsp://h/x", "", nullptr, 554},
        {"rtsp://h/x", tooLongUser.c_str(), nullptr, -1, nullptr, nullptr, nullptr, nullptr, 0},
        {"http://h/x", nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr, 0},
        {"rtsp://h/a b", nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr, 0},
        {nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr, 0},
        {"rtsp://h:70000/x", nullptr, nullptr, -2, nullptr, nullptr, nullptr, nullptr, 0},
    };
    int id = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(null)");
        IPCamSession *s = nullptr;
        ASSERT_EQ(IPCamCreateUrl(&s, c.url, c.user, c.password, ++id), c.result);
        if (c.result != 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->protocolType, IPCAM_PROTOCOL_RTSP_URL);
        EXPECT_STREQ(s->hostGiven, c.host);
        EXPECT_STREQ(s->rtspUrl, c.requestUri);
        EXPECT_STREQ(s->user, c.account);
        if (c.secret) {
            EXPECT_STREQ(s->password, c.secret);
        }
        EXPECT_EQ(s->rtspPort, c.port);
    }
    EXPECT_EQ(IPCamCreateUrl(nullptr, "rtsp://h/x", nullptr, nullptr, 1), -1);
    IPCamSession *first = nullptr, *again = nullptr;
    ASSERT_EQ(IPCamCreateUrl(&first, "rtsp://h/x", nullptr, nullptr, 500), 0);
    EXPECT_EQ(IPCamCreateUrl(&again, "rtsp://other/y", nullptr, nullptr, 500), 0);
    EXPECT_EQ(again, nullptr) << "a second session under an id in use is not made";
    // No CGI dialect: commands are refused as for a streaming server, once connected.
    first->videoDisconnected = 0;
    first->control = makeCameraControl(IPCAM_PROTOCOL_RTSP_URL, 0);
    int code[4] = {3, 0, 0, 0};
    EXPECT_EQ(IPCamCommand(first, code, nullptr), -99);
}

TEST_F(SessionApiTest, StatusFollowsTheStateWhileDisconnected) {
    struct Case {
        uint8_t disconnected;
        int32_t state;
        uint8_t flagged;
        int expected;
    } cases[] = {
        {1, -100, 0, -100}, {1, -18, 0, -18}, {1, -15, 0, -15}, {1, -14, 0, -14}, {1, -13, 0, -13},
        {1, -4, 0, -4},     {1, 5, 0, 5},     {1, -5, 0, -12},  {1, -6, 0, -12},  {1, -50, 0, -12},
        {1, 0, 1, -12},     {1, -12, 0, -12}, {0, -13, 0, 0},   {0, 0, 1, 5},     {0, 5, 0, 0},
    };
    IPCamSession *s = create(2);
    for (const Case &c : cases) {
        s->videoDisconnected = c.disconnected;
        s->state = c.state;
        s->channelFlagged = c.flagged;
        EXPECT_EQ(IPCamGetStatus(s), c.expected) << int(c.disconnected) << " " << c.state;
        EXPECT_EQ(IPCamGetLastError(s), c.state);
    }
    EXPECT_EQ(IPCamGetStatus(nullptr), -1);
    EXPECT_EQ(IPCamGetLastError(nullptr), -1);
}

TEST_F(SessionApiTest, ItemsReadTheSessionAndTheModel) {
    IPCamSession *s = create(3);
    s->itemValue1 = 12;
    s->recorderChannels = 16;
    s->inputCount = 4;
    s->outputCount = 2;
    EXPECT_EQ(IPCamGetItem(s, 1), 12);
    EXPECT_EQ(IPCamGetItem(s, 2), 16);
    EXPECT_EQ(IPCamGetItem(s, 3), 0);  // no control object yet
    EXPECT_EQ(IPCamGetItem(s, 4), 4);
    EXPECT_EQ(IPCamGetItem(s, 5), 2);
    s->control = new CountingControl;
    EXPECT_EQ(IPCamGetItem(s, 3), 3);

    struct ModelCase {
        uint32_t model;
        int item6, item11;
    } models[] = {{90, 1, 0},     {91, 1, 0},         {99, 1, 0}, {98, 0, 0},
                  {0x0163, 1, 0}, {0xFF00005A, 1, 0}, {58, 0, 1}, {59, 0, 1},
                  {63, 0, 1},     {69, 0, 1},         {57, 0, 0}, {0, 0, 0}};
    for (const ModelCase &m : models) {
        s->modelCode = m.model;
        EXPECT_EQ(IPCamGetItem(s, 6), m.item6) << m.model;
        EXPECT_EQ(IPCamGetItem(s, 11), m.item11) << m.model;
    }
    for (int item : {0, 7, 10, 12, -1}) EXPECT_EQ(IPCamGetItem(s, item), 0) << item;
    EXPECT_EQ(IPCamGetItem(nullptr, 1), 0);
}

TEST_F(SessionApiTest, CommandsNeedAConnectedSessionWithAControlObject) {
    IPCamSession *s = create(4);
    int request[4] = {3, 0, 0, 0};
    EXPECT_EQ(IPCamCommand(nullptr, request, nullptr), -1);
    EXPECT_EQ(IPCamCommandDirect(nullptr, request, nullptr), -1);
    EXPECT_EQ(IPCamCommand(s, request, nullptr), -12);       // disconnected
    EXPECT_EQ(IPCamCommandDirect(s, request, nullptr), -1);  // no control object
    auto *control = new CountingControl;
    s->control = control;
    EXPECT_EQ(IPCamCommand(s, request, nullptr), -12);
    EXPECT_EQ(control->calls.load(), 0);
    EXPECT_EQ(IPCamCommandDirect(s, request, nullptr), 17);
    s->videoDisconnected = 0;
    EXPECT_EQ(IPCamCommand(s, request, nullptr), 17);
    EXPECT_EQ(control->calls.load(), 2);
}

TEST_F(SessionApiTest, ActionStartsEachThreadOnce) {
    IPCamSession *s = create(5);
    int context = 0;
    EXPECT_EQ(IPCamAction(nullptr, recordCallback, &context, 0), -1);
    EXPECT_EQ(IPCamAction(s, recordCallback, &context, 0), 0);
    EXPECT_TRUE(s->videoThread.valid());
    EXPECT_EQ(s->videoRunning.load(), 1);
    EXPECT_EQ(IPCamAction(s, otherCallback, nullptr, 0), 0);
    EXPECT_EQ(s->callback.load(), &recordCallback);
    EXPECT_EQ(s->callbackContext.load(), &context);
    EXPECT_EQ(IPCamAction(s, recordCallback, &context, 1), 0);
    EXPECT_TRUE(s->audioThread.valid());

    s->videoDisconnected = 0;
    EXPECT_EQ(IPCamAction(s, recordCallback, &context, 2), -3);
    EXPECT_EQ(s->videoDisconnected.load(), 1);
    EXPECT_LT(IPCamGetStatus(s), 0);

    EXPECT_EQ(s->rtpOverUdp.load(), 0);
    EXPECT_EQ(IPCamSetTransport(nullptr, 1, 0), -1);
    EXPECT_EQ(IPCamSetTransport(s, 7, 41000), 0);
    EXPECT_EQ(s->rtpOverUdp.load(), 1);
    EXPECT_EQ(s->clientPortBase.load(), 41000);
    setenv("IPCAM_RTP_UDP", "1", 1);
    IPCamSession *udp = create(55);
    unsetenv("IPCAM_RTP_UDP");
    EXPECT_EQ(udp->rtpOverUdp.load(), 1);

    EXPECT_EQ(IPCamSetStreamNum(nullptr, 1, 1), -1);
    EXPECT_EQ(IPCamSetStreamNum(s, 3, -1), 0);
    EXPECT_EQ(s->videoStream.load(), 3);
    EXPECT_EQ(s->audioStream.load(), -1);
}

TEST_F(SessionApiTest, OptionsTakeValuesInTheirRangeOnly) {
    IPCamSession *s = create(7);
    struct Row {
        int option, value, result;
    };
    const Row rows[] = {
        {IPCAM_OPTION_STRICT_FRAMES, 1, 0},     {IPCAM_OPTION_STRICT_FRAMES, 2, -3},
        {IPCAM_OPTION_CLEAR_PASSWORD, 1, 0},    {IPCAM_OPTION_CLEAR_PASSWORD, -1, -3},
        {IPCAM_OPTION_REPLY_TIMEOUT, 999, -3},  {IPCAM_OPTION_REPLY_TIMEOUT, 1000, 0},
        {IPCAM_OPTION_REPLY_TIMEOUT, 600001, -3}, {IPCAM_OPTION_REORDER_WINDOW, 0, 0},
        {IPCAM_OPTION_REORDER_WINDOW, 501, -3}, {IPCAM_OPTION_REORDER_WINDOW, 500, 0},
        {IPCAM_OPTION_ONVIF_RTSP_PORT, 65536, -3}, {IPCAM_OPTION_ONVIF_RTSP_PORT, 8554, 0},
        {0, 0, -3},                             {6, 0, -3},
    };
    for (const Row &r : rows)
        EXPECT_EQ(IPCamSetOption(s, r.option, r.value), r.result) << r.option << "=" << r.value;
    EXPECT_EQ(IPCamSetOption(nullptr, IPCAM_OPTION_STRICT_FRAMES, 1), -1);
    EXPECT_EQ(s->options.strictFrames.load(), 1);
    EXPECT_EQ(s->options.clearPassword.load(), 1);
    EXPECT_EQ(s->options.replyTimeoutMs.load(), 1000u);
    EXPECT_EQ(s->options.reorderWindowMs.load(), 500u);
    EXPECT_EQ(s->options.onvifRtspPort.load(), 8554);
}

TEST_F(SessionApiTest, VideoStoppedMarksTheSessionOver) {
    IPCamSession *s = create(6);
    s->videoRunning = 1;
    s->audioRunning = 1;
    EXPECT_EQ(IPCamVideoStopped(s), 0);
    EXPECT_EQ(IPCamAudioStopped(s), 0);
    EXPECT_EQ(IPCamGetLastError(s), -12);
    s->videoRunning = 0;
    s->audioRunning = 0;
    EXPECT_EQ(IPCamVideoStopped(s), 1);
    EXPECT_EQ(IPCamAudioStopped(s), 1);
    EXPECT_EQ(IPCamGetLastError(s), -100);
}

TEST_F(SessionApiTest, AllDeleteOnAnEmptyMapReturnsAtOnce) {
    EXPECT_LT(elapsedMs([] { EXPECT_EQ(IPCamAllDelete(), 0); }), 100);
}

TEST_F(SessionApiTest, AllDeleteStopsManySessionsInParallel) {
    constexpr int kSessions = 64;
    for (int id = 0; id < kSessions; ++id) {
        IPCamSession *s = create(1000 + id);
        ASSERT_EQ(IPCamAction(s, recordCallback, nullptr, 0), 0);
        ASSERT_EQ(IPCamAction(s, recordCallback, nullptr, 1), 0);
    }
    uint32_t abandonedBefore = abandonedThreadCount();
    // One at a time this would take 64 x 2 thread stops; side by side it is a few slices.
    EXPECT_LT(elapsedMs([] { EXPECT_EQ(IPCamAllDelete(), 0); }), 3000);
    EXPECT_EQ(abandonedThreadCount(), abandonedBefore);
    {
        std::lock_guard lock(registry().createLock);
        EXPECT_TRUE(registry().sessions.empty());
    }
    IPCamSession *again = nullptr;
    EXPECT_EQ(IPCamCreate(&again, "127.0.0.1", 80, "", "", 1000, 1), 0);
    EXPECT_NE(again, nullptr);
}

TEST_F(SessionApiTest, AThreadThatIgnoresItsStopRequestIsLeftRunningSafely) {
    IPCamSession *s = create(8);
    std::atomic<bool> release{false};
    std::atomic<int> seen{0};
    s->videoStarted = 1;
    s->videoRunning = 1;
    ASSERT_TRUE(s->videoThread.create([&, s] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s->state = 42;  // the session must still be there
        seen = s->state;
        return 0u;
    }));
    s->videoThread.resume();

    uint32_t abandonedBefore = abandonedThreadCount();
    const std::size_t keptBefore = sessionsAwaitingThreads();
    long long ms = elapsedMs([] { EXPECT_EQ(IPCamAllDelete(), 0); });
    EXPECT_GE(ms, 2500);  // 301 polls of 10 ms
    EXPECT_LT(ms, 8000);
    EXPECT_EQ(abandonedThreadCount(), abandonedBefore + 1);
    EXPECT_EQ(sessionsAwaitingThreads(), keptBefore + 1);
    EXPECT_EQ(s->videoRunning.load(), 0);

    // Once the thread ends, the session goes.
    release = true;
    EXPECT_TRUE(waitFor([&] { return sessionsAwaitingThreads() == keptBefore; }, 5000));
    EXPECT_EQ(seen.load(), 42);
}

// Every RTSP session type ends the server's session before its connection closes; without a
// server session the connection just closes.
TEST_F(SessionApiTest, DeletionEndsTheRtspStreamAndClosesEverySocket) {
    for (int type : {5, 9, 11, 1}) {
        SCOPED_TRACE(type);
        Listener rtsp, video;
        IPCamSession *s = create(9, type);
        const bool serverSession = type != 1;
        if (serverSession) {
            s->rtsp.playUrl = "rtsp://127.0.0.1/live.sdp";
            s->rtsp.sessionId = std::string(127, 'S');
        }
        s->cseq = 4;
        ASSERT_EQ(openConnection(&s->sockets[kRtspSocket], "127.0.0.1", rtsp.port()), 1);
        ASSERT_EQ(openConnection(&s->sockets[kVideoSocket], "127.0.0.1", video.port()), 1);
        int rtspPeer = rtsp.accept(), videoPeer = video.accept();
        ASSERT_GE(rtspPeer, 0);
        ASSERT_GE(videoPeer, 0);

        std::string request;
        std::thread peer([&] {
            if (!serverSession) return;
            char buf[512];
            ssize_t n = recv(rtspPeer, buf, sizeof buf, 0);
            if (n > 0) request.assign(buf, static_cast<size_t>(n));
            sendText(rtspPeer, "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
        });
        EXPECT_EQ(IPCamAllDelete(), 0);
        peer.join();
        if (serverSession) {
            EXPECT_EQ(request,
                      "TEARDOWN rtsp://127.0.0.1/live.sdp RTSP/1.0\r\nCSeq: 4\r\nSession: " +
                          std::string(127, 'S') + "\r\n\r\n\r\n");
        }
        EXPECT_EQ(readAll(rtspPeer, 2000), "");  // closed after the answer
        EXPECT_EQ(readAll(videoPeer, 2000), "");
        close(rtspPeer);
        close(videoPeer);
    }
}

}  // namespace
