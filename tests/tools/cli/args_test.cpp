// The ipcam tool's command line: what good lines set, and the one-line errors of bad ones.
#include "tools/cli/args.h"
#include "tools/cli/onvif_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace ipcam_cli;

namespace {

std::vector<std::string> split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(CliArgs, GoodCommandLines) {
    struct Case {
        const char *line;
        std::function<void(const Options &)> check;
    } cases[] = {
        {"watch cam.local",
         [](const Options &o) {
             EXPECT_EQ(o.command, Command::Watch);
             EXPECT_EQ(o.host, "cam.local");
             EXPECT_EQ(o.port, 80u);
             EXPECT_EQ(o.type, 0);
             EXPECT_EQ(o.seconds, 10);
             EXPECT_FALSE(o.audio || o.udp || o.decode || o.help);
         }},
        {"watch 10.0.0.2:8080 --user u --password p --type 5 --stream 1 --audio --udp --seconds "
         "2.5 "
         "--decode",
         [](const Options &o) {
             EXPECT_EQ(o.host, "10.0.0.2");
             EXPECT_EQ(o.port, 8080u);
             EXPECT_EQ(o.user, "u");
             EXPECT_EQ(o.password, "p");
             EXPECT_EQ(o.type, 5);
             EXPECT_EQ(o.stream, 1);
             EXPECT_TRUE(o.audio && o.udp && o.decode);
             EXPECT_DOUBLE_EQ(o.seconds, 2.5);
         }},
        {"watch --seconds=3 --type=auto h:65535",
         [](const Options &o) {
             EXPECT_EQ(o.port, 65535u);
             EXPECT_EQ(o.type, 0);
             EXPECT_EQ(o.seconds, 3);
         }},
        {"record h --out /tmp/x --type 9",
         [](const Options &o) {
             EXPECT_EQ(o.command, Command::Record);
             EXPECT_EQ(o.out, "/tmp/x");
             EXPECT_EQ(o.type, 9);
         }},
        {"snapshot --out a.jpg h:1",
         [](const Options &o) {
             EXPECT_EQ(o.command, Command::Snapshot);
             EXPECT_EQ(o.out, "a.jpg");
             EXPECT_EQ(o.port, 1u);
         }},
        {"command h --code 8 --field 50 --field --field",
         // "--field" followed by "--field": the second is the first one's text.
         [](const Options &o) {
             EXPECT_EQ(o.command, Command::Send);
             EXPECT_EQ(o.code, 8);
             EXPECT_EQ(o.fields, (std::vector<std::string>{"50", "--field"}));
         }},
        {"command h --code 4 --word -1 --word 0x10 --word 0xFFFFFFFF",
         [](const Options &o) {
             EXPECT_EQ(o.code, 4);
             EXPECT_EQ(o.words, (std::vector<int32_t>{-1, 16, -1}));
         }},
        {"watch rtsp://viewer:s3cr%40t@cam:8554/Streaming/Channels/101?a=1&b=2 --udp",
         [](const Options &o) {
             EXPECT_EQ(o.url, "rtsp://viewer:s3cr%40t@cam:8554/Streaming/Channels/101?a=1&b=2");
             EXPECT_FALSE(o.userGiven || o.passwordGiven) << "the URL's account is used";
             EXPECT_EQ(addressText(o), "rtsp://cam:8554/Streaming/Channels/101?a=1&b=2");
         }},
        {"snapshot RTSP://cam/x@y --out a.jpg --user u",
         [](const Options &o) {
             EXPECT_EQ(o.url, "RTSP://cam/x@y");
             EXPECT_TRUE(o.userGiven);
             EXPECT_FALSE(o.passwordGiven);
             EXPECT_EQ(addressText(o), "RTSP://cam/x@y") << "an '@' in the path is no account";
         }},
        {"watch onvif://cam:8080/2 --user admin",
         [](const Options &o) {
             EXPECT_EQ(o.onvif, "http://cam:8080/onvif/device_service");
             EXPECT_EQ(o.profile, 2);
             EXPECT_TRUE(o.host.empty() && o.url.empty());
             EXPECT_EQ(addressText(o), "http://cam:8080/onvif/device_service profile 2");
         }},
        {"ptz --onvif http://10.0.0.9/onvif/dev --profile 1 preset-go 3",
         [](const Options &o) {
             EXPECT_EQ(o.onvif, "http://10.0.0.9/onvif/dev");
             EXPECT_EQ(o.profile, 1);
             EXPECT_EQ(o.operands, (std::vector<std::string>{"preset-go", "3"}));
         }},
        {"profiles http://10.0.0.9/onvif/device_service --user u --password p -v --clear-password",
         [](const Options &o) {
             EXPECT_EQ(o.command, Command::Profiles);
             EXPECT_EQ(o.onvif, "http://10.0.0.9/onvif/device_service");
             EXPECT_TRUE(o.verbose && o.clearPassword);
         }},
        {"discover", [](const Options &o) { EXPECT_EQ(o.seconds, 3); }},
        {"discover --seconds 7", [](const Options &o) { EXPECT_EQ(o.seconds, 7); }},
        {"watch h --help --bogus", [](const Options &o) { EXPECT_TRUE(o.help); }},
        {"--help",
         [](const Options &o) {
             EXPECT_TRUE(o.help);
             EXPECT_EQ(o.command, Command::None);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ParseResult r = parseArgs(split(c.line));
        ASSERT_TRUE(r.ok()) << r.error;
        c.check(r.options);
    }
}

TEST(CliArgs, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        const char *line;
        const char *error;  // part of the message
    } cases[] = {
        {"", "missing command"},
        {"view h", "unknown command 'view'"},
        {"watch", "missing HOST[:PORT]"},
        {"watch h k", "unexpected argument 'k'"},
        {"watch h:0", "bad port"},
        {"watch h:65536", "bad port"},
        {"watch h:80x", "bad port"},
        {"watch h:1:2", "bad address"},
        {"ptz rtsp://h/x up", "ptz needs HOST[:PORT]"},
        {"get onvif://h Brightness", "get needs HOST[:PORT]"},
        {"watch onvif://h/x", "bad profile"},
        {"watch onvif://u@h", "bad address"},
        {"watch h --onvif http://h/x", "--onvif names the device already"},
        {"watch --onvif rtsp://h/x", "bad --onvif"},
        {"profiles h", "profiles needs an ONVIF device"},
        {"profiles", "missing DEVICE_URL"},
        {"discover h", "unexpected argument 'h'"},
        {"discover --seconds 0.5", "discovery takes 1 to 60 whole seconds"},
        {"discover --seconds 61", "discovery takes 1 to 60 whole seconds"},
        {"discover --clear-password", "--clear-password does not apply to discover"},
        {"watch h -v", "--verbose does not apply to watch"},
        {"get rtsp://h/x Brightness", "get needs HOST[:PORT]"},
        {"watch :80", "missing host"},
        {"watch h --type 3", "bad --type '3'"},
        {"watch h --type x", "bad --type"},
        {"watch h --stream -1", "bad --stream"},
        {"watch h --seconds 0", "bad --seconds"},
        {"watch h --seconds nan", "bad --seconds"},
        {"watch h --seconds", "--seconds needs a value"},
        {"watch h --audio=1", "--audio takes no value"},
        {"watch h --frobnicate", "unknown option '--frobnicate'"},
        {"watch h --out d", "--out does not apply to watch"},
        {"snapshot h --audio --out f", "--audio does not apply to snapshot"},
        {"record h --decode --out d", "--decode does not apply to record"},
        {"record h", "record needs --out"},
        {"snapshot h --out=", "--out needs a path"},
        {"command h", "command needs --code"},
        {"command h --code -3", "bad --code"},
        {"command h --code 7 --field a --word 1", "--field and --word do not mix"},
        {"command h --code 4 --word 0x100000000", "bad --word"},
        {"watch h --code 3", "--code does not apply to watch"},
        {"ptz h", "missing action"},
        {"ptz h sideways", "unknown action 'sideways'"},
        {"ptz h up 3", "up takes no argument"},
        {"ptz h preset-go", "preset-go needs a preset number"},
        {"ptz h preset-go x", "bad preset number 'x'"},
        {"ptz h preset-go 256", "bad preset number"},
        {"ptz h move-to 320 240 0", "move-to needs WIDTH HEIGHT X Y"},
        {"ptz h move-to 320 240 -1 0", "bad move-to value '-1'"},
        {"ptz h tour-start 1 2", "at most a group"},
        {"ptz h raw 0", "raw needs the bytes in hexadecimal"},
        {"ptz h raw zz", "raw needs the bytes in hexadecimal"},
        {"ptz h speed", "speed needs one value"},
        {"key h", "missing key"},
        {"key h eject", "unknown key 'eject'"},
        {"key h ch17", "bad channel key 'ch17'"},
        {"key h 256", "unknown key '256'"},
        {"key h play now", "key takes one key name"},
        {"key h play-from 2009-13-07 10:00:00", "play-from needs"},
        {"key h play-from 2009-03-07", "play-from needs"},
        {"io h on", "unexpected argument 'on'"},
        {"io h --set 5 on", "bad --set output '5'"},
        {"io h --set 1", "--set N needs on or off"},
        {"io h --set 1 maybe", "--set N needs on or off"},
        {"watch h --set 1 on", "--set does not apply to watch"},
        {"get h", "missing setting name"},
        {"get h colour", "unknown setting 'colour'"},
        {"get h name extra", "get takes one setting name"},
        {"set h name", "set needs a setting name and one value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ParseResult r = parseArgs(split(c.line));
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

// A field of the TAB-separated output cannot forge another field or line.
TEST(CliArgs, OutputFieldsAreEscaped) {
    EXPECT_EQ(tabField("a\tb\nc\\d\re\x01" "f\x7F"), "a\\tb\\nc\\\\d\\re\\x01f\\x7F");
}

TEST(CliArgs, ControlSubcommandsTakeTheirWords) {
    struct Case {
        const char *line;
        Command command;
        std::vector<std::string> operands;
    } cases[] = {
        {"ptz h:81 up", Command::Ptz, {"up"}},
        {"ptz h preset-set 3 front door --seconds 2",
         Command::Ptz,
         {"preset-set", "3", "front", "door"}},
        {"key h play-from 2009-03-07 14:05:09",
         Command::Key,
         {"play-from", "2009-03-07", "14:05:09"}},
        {"io h", Command::Io, {}},
        {"get h brightness", Command::Get, {"brightness"}},
        {"set h name Garage", Command::Set, {"name", "Garage"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ParseResult r = parseArgs(split(c.line));
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.options.command, c.command);
        EXPECT_EQ(r.options.operands, c.operands);
    }
    const ParseResult io = parseArgs(split("io h --set 3 on"));
    ASSERT_TRUE(io.ok()) << io.error;
    EXPECT_EQ(io.options.output, 3);
    EXPECT_TRUE(io.options.outputOn);
    EXPECT_FALSE(parseArgs(split("io h --set 2 off")).options.outputOn);
    // A value is one field of the settings record.
    EXPECT_TRUE(parseArgs({"set", "h", "name", std::string(127, 'a')}).ok());
    EXPECT_FALSE(parseArgs({"set", "h", "name", std::string(128, 'a')}).ok());
}

TEST(CliArgs, FieldLimitsFollowTheSettingsRecord) {
    std::vector<std::string> args = {"command", "h", "--code", "4099"};
    for (int i = 0; i < 32; ++i) args.insert(args.end(), {"--field", std::to_string(i)});
    EXPECT_TRUE(parseArgs(args).ok());
    args.insert(args.end(), {"--field", "one too many"});
    EXPECT_NE(parseArgs(args).error.find("more than 32"), std::string::npos);

    EXPECT_TRUE(parseArgs({"command", "h", "--code", "1", "--field", std::string(127, 'a')}).ok());
    EXPECT_FALSE(parseArgs({"command", "h", "--code", "1", "--field", std::string(128, 'a')}).ok());
}

TEST(CliArgs, EveryCommandHasItsOwnUsage) {
    EXPECT_NE(usage(Command::None).find("usage: ipcam COMMAND"), std::string::npos);
    for (Command c : {Command::Watch, Command::Record, Command::Snapshot, Command::Send,
                      Command::Ptz, Command::Key, Command::Io, Command::Get, Command::Discover,
                      Command::Profiles}) {
        const std::string text = usage(c);
        EXPECT_EQ(text.find(std::string("usage: ipcam ") + commandName(c)), 0u) << text;
        if (c != Command::Discover) {
            EXPECT_NE(text.find("--user"), std::string::npos) << text;
        }
    }
}

}  // namespace
