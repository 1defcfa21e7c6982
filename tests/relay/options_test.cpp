// velmar-relay's command line and config file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "relay_options.h"
#include "support/child_process.h"
#include "support/run_process.h"
#include "support/test_dir.h"

namespace {

// Runs the parser in this process on the argument vector main would get. The vector is taken by
// value because argv needs writable characters, and this copy keeps them alive until the call
// returns.
relay::Parsed Parse(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken: inserting at the front moves the
    // strings, which would leave earlier data() pointers stale.
    args.insert(args.begin(), "velmar-relay");
    std::vector<char*> argv;
    // The reference matters: a loop copy would die at the end of each pass and leave its pointer
    // dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count comes from args, not argv, which is one longer for the closing null pointer that
    // main's argv also has.
    return relay::ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// The first parse gives the mode alone, so every other value checked is a default. The second
// mixes '--name=value', '--name value' and one-letter options, and puts an option ahead of the
// mode to show that the order is free.
TEST(RelayOptions, EverySettingInBothSpellingsAndTheDefaults) {
    const relay::Parsed d = Parse({"send"});
    // ASSERT rather than EXPECT, since the lines below dereference options, which is empty after a
    // failed parse.
    ASSERT_TRUE(d.options) << d.text;
    EXPECT_EQ(d.options->mode, relay::Mode::Send);
    EXPECT_EQ(d.options->domain, 0);
    EXPECT_EQ(d.options->topic, "VelmarDrivingInputs");
    EXPECT_TRUE(d.options->peers.empty());
    EXPECT_EQ(d.options->deadlineMs, 50);
    EXPECT_FALSE(d.options->reliable);

    const relay::Parsed p = Parse({"--domain=17", "receive", "-t", "Rig/Inputs_2", "--peers", "10.1.2.3, car-laptop:7410",
                                   "-i", "veth0", "--deadline-ms=20", "--reliability", "reliable"});
    ASSERT_TRUE(p.options) << p.text;
    EXPECT_EQ(p.options->mode, relay::Mode::Receive);
    EXPECT_EQ(p.options->domain, 17);
    EXPECT_EQ(p.options->topic, "Rig/Inputs_2");
    ASSERT_EQ(p.options->peers.size(), 2u);
    EXPECT_EQ(p.options->peers[0].host, "10.1.2.3");
    // Port 0 stands for an entry that named no port. The space after the comma in the list is not
    // part of the next host's name.
    EXPECT_EQ(p.options->peers[0].port, 0);
    EXPECT_EQ(p.options->peers[1].host, "car-laptop");
    EXPECT_EQ(p.options->peers[1].port, 7410);
    EXPECT_EQ(p.options->interface, "veth0");
    EXPECT_EQ(p.options->deadlineMs, 20);
    EXPECT_TRUE(p.options->reliable);
}

// Each row holds one mistake and a fragment of the message it must give. The loop then checks what
// all such errors share: no options, the usage exit code, the program's name in front, a single
// line, and the hint about --help at its end.
TEST(RelayOptions, BadCommandLinesAreOneClearErrorAndExit2) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "say 'send' or 'receive'"},
        {{"sned"}, "unknown mode 'sned'"},
        {{"send", "receive"}, "unexpected argument 'receive'"},
        {{"send", "--bogus"}, "'--bogus' is not an option"},
        {{"send", "-x"}, "'-x' is not an option"},
        {{"send", "-D", "30"}, "'-D' is not an option"},  // --deadline-ms has no letter
        {{"send", "--domain"}, "--domain needs a value"},
        {{"send", "-d", "233"}, "domain must be"},
        {{"send", "-d", "-1"}, "domain must be"},
        {{"send", "--domain=7x"}, "domain must be"},
        {{"send", "--topic", "9lives"}, "not a valid name"},
        {{"send", "--topic", "a b"}, "not a valid name"},
        {{"send", "--peers", ""}, "empty entry"},
        {{"send", "--peers", "a,,b"}, "empty entry"},
        {{"send", "--peers", "a,"}, "empty entry"},
        {{"send", "--peers", "host:0"}, "bad port"},
        {{"send", "--peers", "host:65536"}, "bad port"},
        {{"send", "--peers", "host:"}, "bad port"},
        {{"send", "--peers", "fe80::1"}, "IPv6"},
        {{"send", "--peers", "bad_host"}, "not a host name"},
        {{"send", "--peers", "a..b"}, "not a host name"},
        {{"send", "--peers", "<x/>"}, "not a host name"},
        {{"send", "-i", "name-longer-than-15"}, "not a network interface"},
        {{"receive", "--deadline-ms", "19"}, "deadline-ms must be"},
        {{"receive", "--reliability=lossy"}, "best-effort or reliable"},
        {{"send", "--config", "/nonexistent/relay.conf"}, "cannot read config file"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const relay::Parsed p = Parse(c.args);
        EXPECT_FALSE(p.options);
        EXPECT_EQ(p.exitCode, relay::kExitUsage);
        EXPECT_NE(p.text.find(c.says), std::string::npos) << p.text;
        // rfind with start position 0 can match only at the very beginning, so this is a
        // starts-with test.
        EXPECT_EQ(p.text.rfind("velmar-relay: ", 0), 0u) << p.text;
        // The first newline must also be the last character, so the message is one line. Empty
        // text would pass here, as npos equals size() - 1 when the size is 0, but the prefix check
        // above fails on it.
        EXPECT_EQ(p.text.find('\n'), p.text.size() - 1) << p.text;
        EXPECT_TRUE(p.text.ends_with("; try 'velmar-relay --help'\n")) << p.text;
    }
}

TEST(RelayOptions, ConfigFileUnderTheCommandLine) {
    const std::string dir = TestDir("relay-config");
    const std::string path = dir + "/relay.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Parse opens it.
    std::ofstream(path) << "# the lab's rig\n"
                           "domain = 12\n"
                           "topic=LabInputs   # trailing comment\n"
                           "  peers = 192.168.7.2:7400,sim-ws\n"
                           "\n"
                           "deadline-ms = 80\n";
    const relay::Parsed p = Parse({"receive", "-c", path, "--domain", "3"});
    ASSERT_TRUE(p.options) << p.text;
    EXPECT_EQ(p.options->domain, 3);  // the command line wins
    EXPECT_EQ(p.options->topic, "LabInputs");
    ASSERT_EQ(p.options->peers.size(), 2u);
    EXPECT_EQ(p.options->peers[1].host, "sim-ws");
    EXPECT_EQ(p.options->deadlineMs, 80);
    std::filesystem::remove_all(dir);
}

TEST(RelayOptions, BadConfigLinesNameTheFileAndLine) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"domain = 1\ndomian = 3\n", "relay.conf:2: unknown setting 'domian'"},
        {"peers = a,,b\n", "relay.conf:1: peer list 'a,,b' has an empty entry"},
        {"\n\njust words\n", "relay.conf:3: expected 'key = value'"},
        {"topic =\n", "relay.conf:1: 'topic' has no value"},
        {"domain = 300\n", "relay.conf:1: domain must be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh options and error for each row, so nothing left by an earlier row can satisfy a
        // check.
        relay::Options o;
        std::string error;
        EXPECT_FALSE(relay::ApplyConfigText(c.text, "relay.conf", o, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Whatever -c names, the relay says in one line what is wrong with it and
// leaves with 2 at once: it neither blocks, nor grows without bound, nor
// echoes a huge or binary line.
TEST(RelayProgram, ConfigFilesThatAreNoConfigAreRefusedAtOnce) {
    const std::string dir = TestDir("relay-config");
    // No process ever opens this pipe for writing, so a relay that simply opened it for reading
    // would block until the time limit below.
    const std::string fifo = dir + "/fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir + "/long.conf") << "domain = 7\n" << std::string(10'000'000, 'x') << "\n";
    std::ofstream(dir + "/wide.conf") << "# a line within the size limit, far too long to echo\n"
                                       << std::string(60'000, 'y') << "\x1b[2J\n";
    // The explicit length keeps the text going past the embedded NUL, where a plain C string would
    // end: 11 bytes for the first line, then 11 before the NUL, the NUL itself, 6 for 'Inputs' and
    // the newline make 30.
    std::ofstream(dir + "/nul.conf") << std::string("domain = 7\ntopic = Rig\0Inputs\n", 30);
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {dir, "is a directory"},
        {"", "config file name is empty"},
        {"/dev/zero", "is not a regular file"},
        {fifo, "is not a regular file"},
        {dir + "/long.conf", "is larger than"},
        {dir + "/wide.conf", "wide.conf:2: expected 'key = value', not 'yyyy"},
        {dir + "/nul.conf", "nul.conf:2: holds a NUL byte"},
        {dir + "/missing.conf", "cannot read config file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("-c '" + c.path + "'");
        Child relay;
        ASSERT_TRUE(relay.Start({RELAY_PATH, "send", "-c", c.path}, dir + "/out", dir + "/err"));
        int status = -1;
        // The limit turns a hang into a failure of this row. The child is killed before the next
        // row starts, and the checks below are skipped because status was never filled in.
        if (!relay.Wait(std::chrono::seconds(20), status)) {
            relay.Stop(SIGKILL, std::chrono::milliseconds(0));
            ADD_FAILURE() << "still running";
            continue;
        }
        EXPECT_EQ(status, 2);
        const std::string err = ReadFile(dir + "/err");
        // The message is cut to 300 characters in failure output, as a relay that echoed a whole
        // line could print megabytes here.
        EXPECT_NE(err.find(c.says), std::string::npos) << err.substr(0, 300);
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err.substr(0, 300);
        // The 60,000-character line in wide.conf shows that an echoed line is shortened: its error
        // quotes the beginning and must still stay under 400 bytes.
        EXPECT_LT(err.size(), 400u) << err.substr(0, 300);
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << "no control characters echoed";
        EXPECT_EQ(ReadFile(dir + "/out"), "");
    }
    std::filesystem::remove_all(dir);
}

// A setting given twice in one file: the later line wins, and a warning
// names both lines.
TEST(RelayOptions, ADuplicateSettingIsWarnedAboutWithBothLines) {
    relay::Options o;
    std::string error;
    std::vector<std::string> warnings;
    // The two domain lines are 1 and 5, since the blank line and the comment count as well. A
    // duplicate is no error: the call still succeeds, and only the optional last argument tells of
    // it.
    ASSERT_TRUE(relay::ApplyConfigText("domain = 3\ntopic = A\n\n# again\ndomain = 4\n", "rig.conf", o, error, &warnings))
        << error;
    EXPECT_EQ(o.domain, 4);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("rig.conf:5"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("line 1"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("'domain'"), std::string::npos) << warnings[0];

    warnings.clear();
    // The options still hold domain 4 from the first call, yet no warning is due: only a repeat
    // within one text counts, not overwriting a value set before.
    ASSERT_TRUE(relay::ApplyConfigText("domain = 3\ntopic = A\n", "rig.conf", o, error, &warnings)) << error;
    EXPECT_TRUE(warnings.empty());
}

// A peer's port must be one its domain discovers on (7400 + 250 * domain +
// 10 + 2 * participant index): another domain's port is warned about, as the
// two sides would then find each other late, if at all.
TEST(RelayOptions, APeerPortOfAnotherDomainIsWarnedAbout) {
    // For domain 7 the first port is 7400 + 1750 + 10 = 9160 and index 20 gives 9200, so 9202 is
    // past the end and 9161 falls between two ports. Domain 232 starts at 65410, still a valid
    // port number; 233 would start at 65660, above 65535.
    const struct {
        std::vector<std::string> args;
        const char* warns;  // nullptr: no warning
    } cases[] = {
        {{"send", "-d", "7", "-p", "car-laptop.lab, sim-ws.lab"}, nullptr},
        {{"send", "-d", "7", "-p", "sim-ws.lab:9160"}, nullptr},
        {{"send", "-d", "7", "-p", "sim-ws.lab:9200"}, nullptr},  // participant index 20, the last one
        {{"send", "-p", "sim-ws.lab:7410"}, nullptr},
        {{"send", "-d", "7", "-p", "a, sim-ws.lab:7410"}, "'sim-ws.lab:7410' is a discovery port of domain 0, not 7"},
        {{"send", "-d", "7", "-p", "sim-ws.lab:9202"}, "is not a discovery port of domain 7"},
        {{"send", "-d", "7", "-p", "sim-ws.lab:9161"}, "is not a discovery port of domain 7"},
        {{"send", "-d", "232", "-p", "h:65410"}, nullptr},
        {{"send", "-d", "0", "-p", "h:80"}, "is not a discovery port of domain 0 (7410, 7412, ... 7450"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const relay::Parsed p = Parse(c.args);
        // A doubtful port only warns: the parse must still succeed.
        ASSERT_TRUE(p.options) << p.text;
        if (c.warns == nullptr) {
            // front() on an empty list would be undefined, but the streamed message is evaluated
            // only when the check fails, and then there is a warning to show.
            EXPECT_TRUE(p.warnings.empty()) << p.warnings.front();
        } else {
            ASSERT_EQ(p.warnings.size(), 1u);
            EXPECT_NE(p.warnings[0].find(c.warns), std::string::npos) << p.warnings[0];
        }
    }
}

// Runs the built program, so that the exit codes and the choice of output stream are checked as a
// shell would see them.
TEST(RelayProgram, HelpOnStdoutAndErrorsWithExit2) {
    const ProcessResult help = RunProcess({RELAY_PATH, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: velmar-relay send|receive"), std::string::npos);
    EXPECT_NE(help.output.find("Exit status"), std::string::npos);

    const ProcessResult version = RunProcess({RELAY_PATH, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.rfind("velmar-relay ", 0), 0u);

    // Errors go to stderr only.
    const ProcessResult bad = RunProcess({RELAY_PATH, "send", "--peers=a,,b"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.output, "");
}

}  // namespace
