#include "transport/rtsp_url.h"

#include <gtest/gtest.h>

#include <string>

using namespace ipcam;

namespace {

TEST(RtspUrl, AcceptedUrlsAndTheirParts) {
    const struct {
        std::string text;
        const char *host;
        uint16_t port;
        const char *path, *user, *password, *requestUri;
    } cases[] = {
        {"rtsp://10.0.0.5/Streaming/Channels/101", "10.0.0.5", 554, "/Streaming/Channels/101", "",
         "", "rtsp://10.0.0.5/Streaming/Channels/101"},
        {"rtsp://admin:secret@cam.local:8554/cam/realmonitor?channel=1&subtype=0", "cam.local",
         8554, "/cam/realmonitor?channel=1&subtype=0", "admin", "secret",
         "rtsp://cam.local:8554/cam/realmonitor?channel=1&subtype=0"},
        // Percent-encoded account; a raw '@' in the password ends at the last '@'.
        {"rtsp://us%65r:p%40ss%3Aw0rd@h/x", "h", 554, "/x", "user", "p@ss:w0rd", "rtsp://h/x"},
        {"rtsp://admin:p@ss@h:1/x", "h", 1, "/x", "admin", "p@ss", "rtsp://h:1/x"},
        // A '%' that starts no escape is kept; a user without a password.
        {"rtsp://viewer:100%@h/", "h", 554, "/", "viewer", "100%", "rtsp://h/"},
        {"rtsp://viewer@h/", "h", 554, "/", "viewer", "", "rtsp://h/"},
        // No path, or only a query; upper-case scheme; the highest port.
        {"rtsp://h", "h", 554, "/", "", "", "rtsp://h/"},
        {"rtsp://h:65535?stream=1", "h", 65535, "/?stream=1", "", "", "rtsp://h:65535/?stream=1"},
        {"RTSP://H/live", "H", 554, "/live", "", "", "RTSP://H/live"},
        {"rtsp://" + std::string(127, 'u') + ":" + std::string(127, 'p') + "@h/", "h", 554, "/",
         nullptr, nullptr, "rtsp://h/"},
        {"rtsp://h/" + std::string(1023 - 9, 'a'), "h", 554, nullptr, "", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        RtspUrl url;
        ASSERT_EQ(parseRtspUrl(c.text, url), 0);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        if (c.path) {
            EXPECT_EQ(url.path, c.path);
        }
        if (c.user) {
            EXPECT_EQ(url.user, c.user);
        }
        if (c.password) {
            EXPECT_EQ(url.password, c.password);
        }
        if (c.requestUri) {
            EXPECT_EQ(url.requestUri, c.requestUri);
        }
        EXPECT_EQ(url.requestUri.find('@'), std::string::npos) << "the account never goes out";
    }
}

TEST(RtspUrl, RefusedUrlsLeaveTheResultAlone) {
    const struct {
        std::string text;
        int result;
    } cases[] = {
        {"", -1},
        {"rtsp://", -1},
        {"http://h/x", -1},
        {"rtsps://h/x", -1},
        {"rtsp:/h/x", -1},
        {"rtsp://h/with blank", -1},
        {"rtsp://h/x\r\nCSeq: 9", -1},
        {"rtsp://h/x#part", -1},
        {"rtsp://@/x", -1},
        {"rtsp://user:pw@/x", -1},
        {"rtsp://[::1]:554/x", -1},
        {"rtsp://h:/x", -1},
        {"rtsp://h:55a/x", -1},
        {"rtsp://" + std::string(128, 'u') + "@h/", -1},
        {"rtsp://u:" + std::string(128, 'p') + "@h/", -1},
        {"rtsp://" + std::string(128, 'h') + "/", -1},
        {"rtsp://h/" + std::string(1024 - 9, 'a'), -1},
        {"rtsp://h:0/x", -2},
        {"rtsp://h:65536/x", -2},
        {"rtsp://h:99999999999999999999/x", -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        RtspUrl url;
        url.host = "untouched";
        EXPECT_EQ(parseRtspUrl(c.text, url), c.result);
        EXPECT_EQ(url.host, "untouched");
    }
}

}  // namespace
