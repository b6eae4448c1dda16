// ONVIF devices and discovery answers that are broken or mean harm, each a switch of the
// simulated device: what the library says of them, that it sends no password in clear, waits
// no longer than it must, and hands on nothing that forges a line or passes for another device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ipcam.h"
#include "onvif/onvif_control.h"
#include "onvif/onvif_session.h"
#include "support/loopback.h"
#include "support/wait.h"
#include "tools/camsim/cgi_server.h"
#include "tools/camsim/onvif_device.h"
#include "tools/camsim/rtsp_server.h"

namespace ipcam {
namespace {

using Clock = std::chrono::steady_clock;
using Configure = void (*)(camsim::OnvifConfig &);

// A simulated device, account admin/secret; with streams, an H.264 and a JPEG channel.
struct HostileDevice {
    explicit HostileDevice(Configure configure, bool streams = true) {
        camsim::OnvifConfig config;
        configure(config);
        if (streams) {
            rtsp.addChannel({.codec = camsim::ChannelConfig::Codec::H264, .width = 320, .height = 240});
            rtsp.addChannel({.codec = camsim::ChannelConfig::Codec::Jpeg, .width = 320, .height = 240});
        }
        ok = (!streams || rtsp.start()) && web.start();
        device = std::make_unique<camsim::OnvifDevice>(web, rtsp, std::move(config));
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(web.port()) + "/onvif/device_service";
    }
    camsim::CgiServer web;
    camsim::StreamingServer rtsp;
    std::unique_ptr<camsim::OnvifDevice> device;
    bool ok = false;
};

struct ProfileRead {
    std::vector<IPCamOnvifProfile> profiles;
    Clock::time_point stopAt = Clock::time_point::max();
};

TEST(OnvifHostileTest, ProfilesOfBrokenOrHostileDevices) {
    const auto stop = [](void *c) { return Clock::now() >= static_cast<ProfileRead *>(c)->stopAt ? 1 : 0; };
    const struct {
        const char *name;
        Configure configure;
        IPCamOnvifOptions options;
        int result, withinMs;
        const char *firstName = "", *servicesNamed = "", *uri = "";  // of the first profile
        int ptz = 0;
    } rows[] = {
        {"Basic only", [](auto &c) { c.faults.basicOnly = true; }, {}, IPCAM_CLEAR_PASSWORD_REFUSED, 5000},
        {"Basic only, allowed", [](auto &c) { c.faults.basicOnly = true; }, {1, 0, 0, nullptr}, 2, 5000, "CH01 H.264", "", "rtsp://127.0.0.1:", 1},
        {"huge reply", [](auto &c) { c.faults.hugeReply = true; }, {}, IPCAM_ONVIF_REPLY_TOO_LARGE, 5000},
        {"HTTPS redirect", [](auto &c) { c.faults.httpsRedirect = true; }, {}, IPCAM_ONVIF_WANTS_HTTPS, 5000},
        {"a byte now and then", [](auto &c) { c.faults.dripMs = 50; }, {0, 800, 0, nullptr}, IPCAM_IS_UNCONNECTED, 3000},
        {"stopped by the caller", [](auto &c) { c.faults.dripMs = 50; }, {0, 0, 0, stop}, IPCAM_IS_OVER, 2500},
        // Each reply ends with its document, long before the 7 s a silent connection is given.
        {"kept open without length", [](auto &c) { c.faults.keepOpen = true; }, {0, 3000, 0, nullptr}, 2, 3000, "CH01 H.264", "", "rtsp://", 1},
        {"behind a port forward", [](auto &c) { c.faults.foreignXAddrs = true, c.internalPort = 1, c.internalUri = true; },
         {0, 0, 8554, nullptr}, 2, 5000, "CH01 H.264", "192.168.0.64:1", "rtsp://127.0.0.1:8554/", 1},
        {"control characters", [](auto &c) { c.faults.controlTexts = true; }, {}, 2, 5000, "CH01 H.264?forged?0: a line of its own", "", "rtsp://", 1},
        {"no PTZ", [](auto &c) { c.faults.noPtz = true; }, {}, 2, 5000, "CH01 H.264", "", "rtsp://", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        HostileDevice device(row.configure);
        ASSERT_TRUE(device.ok);
        ProfileRead read;
        read.stopAt = Clock::now() + std::chrono::milliseconds(300);
        const auto began = Clock::now();
        EXPECT_EQ(IPCamOnvifProfilesWith(device.url().c_str(), "admin", "secret", &row.options,
                                         [](void *c, const IPCamOnvifProfile *p) {
                                             static_cast<ProfileRead *>(c)->profiles.push_back(*p);
                                         },
                                         &read),
                  row.result);
        EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(row.withinMs));
        EXPECT_TRUE(device.web.waitUntilIdle(3000)) << "a connection was left open";
        if (row.result < 0) continue;
        ASSERT_EQ(read.profiles.size(), 2u);
        const IPCamOnvifProfile &p = read.profiles[0];
        EXPECT_STREQ(p.name, row.firstName);
        EXPECT_STREQ(p.servicesNamed, row.servicesNamed);
        EXPECT_EQ(std::string(p.streamUri).rfind(row.uri, 0), 0u) << p.streamUri;
        EXPECT_EQ(p.ptz, row.ptz);
    }
}

// A PTZ step moves only the axes the profile has; a head whose clock a time server stepped
// after the session read it is asked again in its new time.
TEST(OnvifHostileTest, PtzFollowsTheProfileAndTheDeviceClock) {
    const struct {
        const char *name;
        Configure configure;
        int32_t command;
        long long clockStep;
        int result;
    } rows[] = {
        {"pan without zoom", [](auto &c) { c.faults.noZoom = true; }, IPCAM_PTZ_RIGHT, 0, 1},
        {"zoom without zoom", [](auto &c) { c.faults.noZoom = true; }, IPCAM_PTZ_ZOOM_IN, 0, OnvifControl::kNoCommand},
        {"a profile without PTZ", [](auto &c) { c.faults.noPtz = true; }, IPCAM_PTZ_STOP, 0, OnvifControl::kNoCommand},
        {"after a clock step", [](auto &) {}, IPCAM_PTZ_LEFT, 3600, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        HostileDevice device(row.configure);
        ASSERT_TRUE(device.ok);
        OnvifState state;
        ASSERT_EQ(parseUrl(device.url(), "http://", 80, state.deviceUrl), 0);
        OnvifDevice client(state.deviceUrl, "127.0.0.1", "admin", "secret");
        SocketSlot slot{-1};
        std::string uri;
        ASSERT_EQ(client.resolveStream(slot, 0, uri), 0);
        state.ptz = client.ptzTarget();
        device.device->stepClock(row.clockStep);
        PtzRequest request{};
        request.code = IPCAM_CMD_PAN_TILT;
        request.command = row.command;
        EXPECT_EQ(runOnvifPtz(request, *state.ptz, "admin", "secret", {}, state, slot), row.result);
        EXPECT_NEAR(static_cast<double>(state.ptz->clockOffset), static_cast<double>(row.clockStep), 2.0);
    }
}

// An RTSP server that offers only Basic is not sent the password, and the session says why.
TEST(OnvifHostileTest, RtspBasicOnlyIsRefusedInWords) {
    camsim::StreamingServer rtsp;
    rtsp.addChannel({.codec = camsim::ChannelConfig::Codec::Jpeg, .width = 160, .height = 120});
    camsim::RtspAuthConfig auth;
    auth.scheme = camsim::RtspAuthConfig::Scheme::Basic;
    rtsp.setAuth(auth);
    ASSERT_TRUE(rtsp.start());
    const std::string url = "rtsp://admin:secret@127.0.0.1:" + std::to_string(rtsp.port()) + "/CH01";
    IPCamSession *session = nullptr;
    ASSERT_EQ(IPCamCreateUrl(&session, url.c_str(), nullptr, nullptr, 7900), 0);
    IPCamAction(session, [](void *, int, void *frame, int) { IPCamFreeFrame(frame); return 0; },
                nullptr, IPCAM_ACTION_VIDEO);
    EXPECT_TRUE(kestrel_test::waitFor(
        [&] { return IPCamGetStatus(session) == IPCAM_CLEAR_PASSWORD_REFUSED; }, 8000));
    EXPECT_EQ(IPCamGetLastError(session), IPCAM_CLEAR_PASSWORD_REFUSED);
    IPCamDelete(session);
    for (const auto &request : rtsp.rtspRequests()) EXPECT_EQ(request.header("Authorization"), "");
}

struct Heard {
    std::string url, name, from;
    int flags;
};

// Answers naming another host, hiding one behind an account part, claiming another device's
// endpoint or forging a line in its name; and a flood, of which a bounded number is kept.
TEST(OnvifHostileTest, DiscoveryAnswersCannotPassForOtherDevices) {
    const uint16_t port = kestrel_test::freeUdpPort();
    setenv("IPCAM_DISCOVERY_PORT", std::to_string(port).c_str(), 1);
    static uint16_t sharedPort;
    static std::string honestEndpoint;
    sharedPort = port;
    HostileDevice honest([](auto &c) { c.discoveryPort = sharedPort, c.name = "Hall"; }, false);
    honestEndpoint = honest.device->endpoint();
    HostileDevice impostor([](auto &c) { c.discoveryPort = sharedPort, c.name = "Hall", c.discoveryEndpoint = honestEndpoint; }, false);
    HostileDevice elsewhere([](auto &c) { c.discoveryPort = sharedPort, c.discoveryXAddrs = "http://192.0.2.2/onvif/device_service"; }, false);
    HostileDevice account([](auto &c) { c.discoveryPort = sharedPort, c.discoveryXAddrs = "http://127.0.0.1:80@192.0.2.2/onvif/d"; }, false);
    HostileDevice forged([](auto &c) { c.discoveryPort = sharedPort, c.name = "Hall\nforged\tline"; }, false);
    for (HostileDevice *d : {&honest, &impostor, &elsewhere, &account, &forged})
        ASSERT_TRUE(d->ok && d->device->startDiscovery());
    std::vector<Heard> heard;
    EXPECT_EQ(IPCamDiscoverWith(1, nullptr, [](void *c, const IPCamOnvifFound *f) {
        static_cast<std::vector<Heard> *>(c)->push_back({f->deviceUrl, f->name, f->answeredFrom, f->flags});
    }, &heard), 4);
    const Heard expected[] = {
        {honest.url(), "Hall", "127.0.0.1", IPCAM_FOUND_CONTESTED},
        {impostor.url(), "Hall", "127.0.0.1", IPCAM_FOUND_CONTESTED},
        {"http://192.0.2.2/onvif/device_service", "Kestrel Camsim", "127.0.0.1", IPCAM_FOUND_ELSEWHERE},
        {forged.url(), "Hall?forged?line", "127.0.0.1", 0},
    };
    for (const Heard &e : expected) {
        int seen = 0;
        for (const Heard &h : heard) seen += h.url == e.url && h.name == e.name && h.from == e.from && h.flags == e.flags;
        EXPECT_EQ(seen, 1) << e.url;
    }

    // Three hundred made-up devices: the search keeps 256, and the older call leaves out the
    // one that points elsewhere.
    for (HostileDevice *d : {&honest, &impostor, &account, &forged}) d->device->stopDiscovery();
    HostileDevice flood([](auto &c) { c.discoveryPort = sharedPort, c.floodDevices = 300; }, false);
    ASSERT_TRUE(flood.ok && flood.device->startDiscovery());
    std::vector<std::string> urls;
    const int count = IPCamDiscover(1, [](void *c, const char *url, const char *, const char *) {
        static_cast<std::vector<std::string> *>(c)->push_back(url);
    }, &urls);
    unsetenv("IPCAM_DISCOVERY_PORT");
    EXPECT_EQ(count, static_cast<int>(urls.size()));
    EXPECT_GE(count, 250);
    EXPECT_LE(count, 256);
    for (const std::string &url : urls) EXPECT_EQ(url.find("192.0.2.2"), std::string::npos);
}

}  // namespace
}  // namespace ipcam
