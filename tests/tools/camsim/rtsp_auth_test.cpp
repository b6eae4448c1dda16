#include "tools/camsim/rtsp_auth.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/camsim/rtsp_server.h"
#include "tools/camsim/rtsp_test_client.h"

using namespace camsim;
using namespace kestrel_test;

namespace {

using Scheme = RtspAuthConfig::Scheme;

RecordedRequest request(const std::string &method, const std::string &uri,
                        const std::string &authorization = "") {
    std::string head = method + " " + uri + " RTSP/1.0\r\nCSeq: 1\r\n";
    if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
    return parseRequest(head + "\r\n");
}

// The value of an Authorization header line written by DigestAnswer.
std::string authorization(const DigestAnswer &a, const std::string &challenge) {
    std::string h = a.header(challenge);
    return h.substr(15, h.size() - 17);
}

TEST(RtspAuthTest, DigestResponsesMatchThePublishedExamples) {
    struct Case {
        DigestAlgorithm algorithm;
        std::map<std::string, std::string> answer;
        const char *password, *expected;
    } cases[] = {
        // RFC 2617, 3.5
        {DigestAlgorithm::Md5,
         {{"username", "Mufasa"},
          {"realm", "testrealm@host.com"},
          {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
          {"uri", "/dir/index.html"},
          {"qop", "auth"},
          {"nc", "00000001"},
          {"cnonce", "0a4f113b"}},
         "Circle Of Life",
         "6629fae49393a05397450978507c4ef1"},
        // RFC 2069, 2.4, as corrected in its errata: no qop
        {DigestAlgorithm::Md5,
         {{"username", "Mufasa"},
          {"realm", "testrealm@host.com"},
          {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
          {"uri", "/dir/index.html"}},
         "CircleOfLife",
         "1949323746fe6a43ef61f9606e7febea"},
        // RFC 7616, 3.9.1, MD5 and SHA-256
        {DigestAlgorithm::Md5,
         {{"username", "Mufasa"},
          {"realm", "http-auth@example.org"},
          {"nonce", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"},
          {"uri", "/dir/index.html"},
          {"qop", "auth"},
          {"nc", "00000001"},
          {"cnonce", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"}},
         "Circle of Life",
         "8ca523f5e9506fed4657c9700eebdbec"},
        {DigestAlgorithm::Sha256,
         {{"username", "Mufasa"},
          {"realm", "http-auth@example.org"},
          {"nonce", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"},
          {"uri", "/dir/index.html"},
          {"qop", "auth"},
          {"nc", "00000001"},
          {"cnonce", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"}},
         "Circle of Life",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(digestResponse(c.algorithm, c.answer, "GET", c.password), c.expected);
}

TEST(RtspAuthTest, ParametersAreTokensOrQuotedStrings) {
    using Params = std::map<std::string, std::string>;
    struct Case {
        const char *text;
        std::optional<Params> expected;
    } cases[] = {
        {R"(username="a b", NC=00000001 , qop=auth)",
         Params{{"username", "a b"}, {"nc", "00000001"}, {"qop", "auth"}}},
        {R"(uri="/x?y=1,z", realm="say \"hi\"")",
         Params{{"uri", "/x?y=1,z"}, {"realm", "say \"hi\""}}},
        {"", Params{}},
        {R"(a="unterminated)", std::nullopt},
        {"a=1, a=2", std::nullopt},
        {"a=1 b=2", std::nullopt},
        {"=1", std::nullopt},
        {"a", std::nullopt},
        {"a=", std::nullopt},
        {R"(a="x\)", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(parseAuthParams(c.text), c.expected) << c.text;
}

// One answer to a fresh challenge, spoilt as the row says.
struct AnswerCase {
    const char *what;
    Scheme scheme;
    bool qop;
    std::function<std::string(const std::string &challenge)> answer;
    bool accepted;
};

TEST(RtspAuthTest, OnlyExactAnswersPass) {
    const std::string uri = "rtsp://127.0.0.1:554/Streaming/Channels/101";
    auto digest = [&](std::function<void(DigestAnswer &)> spoil) {
        return [=](const std::string &challenge) {
            DigestAnswer a;
            a.method = "DESCRIBE";
            a.uri = uri;
            a.sha256 = challenge.find("SHA-256") != std::string::npos;
            spoil(a);
            return authorization(a, challenge);
        };
    };
    auto edit = [&](std::string from, std::string to) {
        return [=](const std::string &challenge) {
            DigestAnswer a;
            a.method = "DESCRIBE";
            a.uri = uri;
            std::string h = authorization(a, challenge);
            return h.replace(h.find(from), from.size(), to);
        };
    };
    auto basic = [](const char *credentials) {
        return [=](const std::string &) { return std::string("Basic ") + credentials; };
    };
    const std::vector<AnswerCase> cases = {
        {"right MD5", Scheme::DigestMd5, true, digest([](DigestAnswer &) {}), true},
        {"right SHA-256", Scheme::DigestSha256, true, digest([](DigestAnswer &) {}), true},
        {"right, RFC 2069 form", Scheme::DigestMd5, false, digest([](DigestAnswer &) {}), true},
        {"wrong password", Scheme::DigestMd5, true,
         digest([](DigestAnswer &a) { a.password = "Secret"; }), false},
        {"wrong user", Scheme::DigestMd5, true, digest([](DigestAnswer &a) { a.user = "Admin"; }),
         false},
        {"uri with the account", Scheme::DigestMd5, true, digest([](DigestAnswer &a) {
             a.uri = "rtsp://admin:secret@127.0.0.1:554/Streaming/Channels/101";
         }),
         false},
        {"uri without host", Scheme::DigestMd5, true,
         digest([](DigestAnswer &a) { a.uri = "/Streaming/Channels/101"; }), false},
        {"other method", Scheme::DigestMd5, true,
         digest([](DigestAnswer &a) { a.method = "SETUP"; }), false},
        {"SHA-256 where MD5 was offered", Scheme::DigestMd5, true,
         digest([](DigestAnswer &a) { a.sha256 = true; }), false},
        {"MD5 where SHA-256 was offered", Scheme::DigestSha256, true,
         digest([](DigestAnswer &a) { a.sha256 = false; }), false},
        {"no qop where it was offered", Scheme::DigestMd5, true,
         digest([](DigestAnswer &a) { a.qop = false; }), false},
        {"nc of zero", Scheme::DigestMd5, true, digest([](DigestAnswer &a) { a.nc = "00000000"; }),
         false},
        {"nc not of 8 digits", Scheme::DigestMd5, true, digest([](DigestAnswer &a) { a.nc = "1"; }),
         false},
        {"no cnonce", Scheme::DigestMd5, true, digest([](DigestAnswer &a) { a.cnonce = ""; }),
         false},
        {"unknown nonce", Scheme::DigestMd5, true, edit("nonce=\"", "nonce=\"0"), false},
        {"other realm", Scheme::DigestMd5, true, edit("realm=\"camsim\"", "realm=\"Camsim\""),
         false},
        {"opaque left out", Scheme::DigestMd5, true, edit(", opaque=\"", ", xopaque=\""), false},
        {"opaque changed", Scheme::DigestMd5, true, edit("opaque=\"", "opaque=\"0"), false},
        {"algorithm left out means MD5", Scheme::DigestMd5, true, edit(", algorithm=MD5", ""),
         true},
        {"qop with RFC 2069", Scheme::DigestMd5, false,
         [&](const std::string &challenge) {
             DigestAnswer a;
             a.method = "DESCRIBE";
             a.uri = uri;
             return authorization(a, challenge + ", qop=\"auth\"");
         },
         false},
        {"Basic right", Scheme::Basic, true, basic("YWRtaW46c2VjcmV0"), true},
        {"Basic wrong password", Scheme::Basic, true, basic("YWRtaW46U2VjcmV0"), false},
        {"Basic not base64", Scheme::Basic, true, basic("admin:secret"), false},
        {"Basic where only Digest is offered", Scheme::DigestMd5, true, basic("YWRtaW46c2VjcmV0"),
         false},
        {"Digest where only Basic is offered", Scheme::Basic, true, digest([](DigestAnswer &) {}),
         false},
        {"Basic with both offered", Scheme::DigestBasic, true, basic("YWRtaW46c2VjcmV0"), true},
        {"Bearer", Scheme::BasicDigest, true, [](const std::string &) { return "Bearer abc"; },
         false},
    };
    for (const AnswerCase &c : cases) {
        RtspAuthenticator auth;
        auth.configure({.scheme = c.scheme, .qop = c.qop});
        auto challenges = auth.check(request("DESCRIBE", uri));
        ASSERT_TRUE(challenges) << c.what;
        std::string challenge;
        for (const std::string &value : *challenges)
            if (value.starts_with("Digest")) challenge = value;
        const std::string answer = c.answer(challenge);
        EXPECT_EQ(!auth.check(request("DESCRIBE", uri, answer)), c.accepted)
            << c.what << ": " << answer;
        const AuthStatistics s = auth.statistics();
        EXPECT_EQ(s.challenged, 1u) << c.what;
        EXPECT_EQ(s.accepted, c.accepted ? 1u : 0u) << c.what;
        EXPECT_EQ(s.refused, c.accepted ? 0u : 1u) << c.what;
    }
}

TEST(RtspAuthTest, NonceCountsOnlyGoUpAndNoncesGoStale) {
    const std::string uri = "rtsp://127.0.0.1/CH01";
    RtspAuthenticator auth;
    auth.configure({.scheme = Scheme::DigestMd5, .staleAfterSeconds = 1});
    const auto challenges = auth.check(request("OPTIONS", uri));
    ASSERT_TRUE(challenges);
    const std::string challenge = challenges->front();
    DigestAnswer a;
    a.method = "OPTIONS";
    a.uri = uri;
    auto answer = [&](const char *nc) {
        a.nc = nc;
        return auth.check(request("OPTIONS", uri, authorization(a, challenge)));
    };
    EXPECT_FALSE(answer("00000002"));
    EXPECT_TRUE(answer("00000002"));  // the same count again
    EXPECT_TRUE(answer("00000001"));
    EXPECT_FALSE(answer("0000000a"));
    EXPECT_EQ(auth.statistics().refused, 2u);

    // Right answers pass until the nonce is a second old; then a 401 says stale=true and
    // offers a new nonce, which is taken.
    unsigned n = 0x10;
    std::optional<std::vector<std::string>> stale;
    EXPECT_TRUE(eventually(
        [&] {
            char nc[9];
            std::snprintf(nc, sizeof nc, "%08x", ++n);
            stale = answer(nc);
            return stale.has_value();
        },
        5000));
    ASSERT_TRUE(stale);
    const std::string fresh = stale->front();
    EXPECT_NE(fresh.find(", stale=true"), std::string::npos) << fresh;
    EXPECT_NE(challengeParam(fresh, "nonce"), challengeParam(challenge, "nonce"));
    EXPECT_EQ(auth.statistics().stale, 1u);
    a.nc = "00000001";
    EXPECT_FALSE(auth.check(request("OPTIONS", uri, authorization(a, fresh))));
}

TEST(RtspAuthTest, ChallengesComeInTheSchemesOrderWithFreshNonces) {
    struct Case {
        const char *name;
        std::vector<std::string> offers;  // "Basic" or the Digest algorithm, in order
    } cases[] = {
        {"basic", {"Basic"}},
        {"digest-md5", {"MD5"}},
        {"digest-sha256", {"SHA-256"}},
        {"digest-both", {"MD5", "SHA-256"}},
        {"digest-both-sha-first", {"SHA-256", "MD5"}},
        {"basic+digest", {"Basic", "MD5"}},
        {"digest+basic", {"MD5", "Basic"}},
        {"none", {}},
    };
    for (const Case &c : cases) {
        auto scheme = parseAuthScheme(c.name);
        ASSERT_TRUE(scheme) << c.name;
        RtspAuthenticator auth;
        auth.configure({.scheme = *scheme});
        auto first = auth.check(request("DESCRIBE", "rtsp://h/CH01"));
        auto second = auth.check(request("DESCRIBE", "rtsp://h/CH01"));
        ASSERT_EQ(first.has_value(), !c.offers.empty()) << c.name;
        if (!first) continue;
        std::vector<std::string> offers;
        for (std::size_t i = 0; i < first->size(); ++i) {
            const std::string &value = (*first)[i];
            if (value == "Basic realm=\"camsim\"") {
                offers.push_back("Basic");
                continue;
            }
            EXPECT_TRUE(value.starts_with("Digest realm=\"camsim\", nonce=\"")) << value;
            offers.push_back(challengeParam(value, "algorithm"));
            EXPECT_EQ(challengeParam(value, "qop"), "auth");
            EXPECT_EQ(challengeParam(value, "nonce").size(), 32u);
            EXPECT_EQ(challengeParam(value, "opaque").size(), 16u);
            EXPECT_NE(challengeParam(value, "nonce"), challengeParam((*second)[i], "nonce"));
            EXPECT_NE(challengeParam(value, "opaque"), challengeParam((*second)[i], "opaque"));
        }
        EXPECT_EQ(offers, c.offers) << c.name;
    }
    EXPECT_FALSE(parseAuthScheme("digest"));
}

// Over the wire: every request of a session wants the answer, and the account is exact.
TEST(RtspAuthTest, EveryRequestOfASessionNeedsTheAnswer) {
    StreamingServer server;
    ChannelConfig hik{.width = 160, .height = 128};
    hik.paths = {"/Streaming/Channels/101"};
    ASSERT_FALSE(server.addChannel(hik).empty());
    server.setAuth({.scheme = Scheme::DigestBothShaFirst});
    ASSERT_TRUE(server.start());
    RtspClient c(server.port());
    const std::string base =
        "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/Streaming/Channels/101";

    RtspReply refused = c.request("DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_EQ(refused.status, 401);
    EXPECT_EQ(refused.header("CSeq"), "1");
    const auto challenges = refused.headers("WWW-Authenticate");
    ASSERT_EQ(challenges.size(), 2u);
    const std::string challenge = challenges[0];  // SHA-256, offered first
    std::string session;
    int nc = 0;
    // Each request, first without an answer (401), then with one (200).
    auto send = [&](const std::string &method, const std::string &uri, const std::string &more) {
        const std::string line = method + " " + uri + " RTSP/1.0\r\nCSeq: 2\r\n" + more;
        EXPECT_EQ(c.request(line + "\r\n").status, 401) << method;
        DigestAnswer a;
        a.sha256 = true;
        a.method = method;
        a.uri = uri;
        char count[9];
        std::snprintf(count, sizeof count, "%08x", ++nc);
        a.nc = count;
        RtspReply r = c.request(line + a.header(challenge) + "\r\n");
        EXPECT_EQ(r.status, 200) << method;
        return r;
    };
    send("DESCRIBE", base, "");
    session = sessionOf(
        send("SETUP", base + "/trackID=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    ASSERT_FALSE(session.empty());
    send("PLAY", base + "/", "Session: " + session + "\r\n");
    send("GET_PARAMETER", base + "/", "Session: " + session + "\r\n");
    send("OPTIONS", "*", "");
    send("TEARDOWN", base + "/", "Session: " + session + "\r\n");
    const AuthStatistics s = server.statistics().auth;
    EXPECT_EQ(s.accepted, 6u);
    EXPECT_EQ(s.challenged, 7u);
    EXPECT_EQ(s.refused, 0u);
    EXPECT_EQ(server.activeSessions(), 0u);
}

}  // namespace
