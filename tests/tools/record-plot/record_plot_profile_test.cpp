// record-plot on the CSV of can-frame-player decode --profile: the header's
// names, with --profile the DBC's units and what each signal feeds, cells
// empty before a signal's first value; a profile that is not the file's is
// refused. What reaches gnuplot is checked through a stand-in gnuplot that
// keeps its script; one picture is drawn by the real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/recorder/record_file.h"
#include "support/run_process.h"

namespace {

constexpr char kDbc[] = R"(BO_ 256 Steer: 8 X
 SG_ Angle : 7|16@0- (0.1,0) [-800|800] "deg at the wheel" Y
BO_ 512 Pedals: 8 X
 SG_ Gas : 0|8@1+ (0.5,0) [0|100] "%" Y
 SG_ Press : 8|8@1+ (1,0) [0|255] "bar" Y
 SG_ Mode : 16|8@1+ (1,0) [0|255] "" Y
)";
constexpr char kProfile[] =
    "dbc = car.dbc\nsteering = Steer.Angle\nsteering-full-scale = 100\nthrottle = Pedals.Gas\n"
    "throttle-full-scale = 100\nbrake = Pedals.Press\nbrake-full-scale = 100\nrecord = Pedals.Mode\n";
constexpr char kCsv[] =
    "time,id,Steer.Angle,Pedals.Gas,Pedals.Press,Pedals.Mode\n"
    "10.000000,0x100,-20,,,\n"
    "10.010000,0x200,-20,50,3,1\n"
    "10.020000,0x100,12.5,50,3,1\n";

class RecordPlotProfile : public RecordDirTest {
protected:
    void SetUp() override {
        RecordDirTest::SetUp();
        Put(Path("car.dbc"), kDbc);
        Put(Path("car.profile"), kProfile);
        Put(Path("drive.csv"), kCsv);
    }
    // record-plot with stdout and stderr together; `env` before it.
    ProcessResult Plot(const std::vector<std::string>& args, const std::string& env = "") const {
        std::vector<std::string> argv = {"/bin/sh", "-c", env + " exec \"$0\" \"$@\" 2>&1", RECORD_PLOT};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv);
    }
    // A gnuplot in bin/ that keeps its script in bin/script.gp and draws the
    // 8 bytes of a PNG's signature: the `env` that puts it first on PATH.
    std::string StandInGnuplot() const {
        const auto bin = Path("bin");
        std::filesystem::create_directories(bin);
        Put(bin / "gnuplot",
            "#!/bin/sh\ncat > \"$(dirname \"$0\")/script.gp\"\n"
            "out=$(sed -n \"s/^set output '\\(.*\\)'$/\\1/p\" \"$(dirname \"$0\")/script.gp\")\n"
            "printf '\\211PNG\\r\\n\\032\\n' > \"$out\"\n");
        std::filesystem::permissions(bin / "gnuplot", std::filesystem::perms::owner_all);
        return "PATH='" + bin.string() + "':\"$PATH\"";
    }
};

TEST_F(RecordPlotProfile, TheTableHasTheHeadersNamesTheProfilesUnitsAndEmptyCellsAsNan) {
    const ProcessResult named = Plot({"--table", Path("drive.csv").string()});
    ASSERT_EQ(named.exitCode, 0) << named.output;
    for (const char* line : {"# kind profile\n", "# values 4\n", "# column 2 -\n# name 2 Steer.Angle\n",
                             "# name 5 Pedals.Mode\n", "0.000 -20 nan nan nan\n", "0.010 -20 50 3 1\n",
                             "0.020 12.5 50 3 1\n", "# range 2 -20 12.5\n", "# range 3 50 50\n"})
        EXPECT_NE(named.output.find(line), std::string::npos) << line << " in\n" << named.output;
    EXPECT_EQ(named.output.find("# unit"), std::string::npos) << "units come from a profile only";

    const ProcessResult profiled = Plot({"--table", "--profile", Path("car.profile").string(), Path("drive.csv").string()});
    ASSERT_EQ(profiled.exitCode, 0) << profiled.output;
    for (const char* line : {"# column 2 steering\n# name 2 Steer.Angle\n# unit 2 deg at the wheel\n",
                             "# column 3 throttle\n", "# unit 3 %\n", "# column 4 brake\n# name 4 Pedals.Press\n",
                             "# column 5 record\n# name 5 Pedals.Mode\n# sessions"})
        EXPECT_NE(profiled.output.find(line), std::string::npos) << line << " in\n" << profiled.output;
}

// The script gnuplot is handed: a panel per signal titled with its role
// and name, its unit as the y label, and no panel of the built-in twelve.
TEST_F(RecordPlotProfile, PanelsAreTitledFromTheProfile) {
    const std::string path = StandInGnuplot();
    const auto bin = Path("bin");
    const ProcessResult r =
        Plot({"--profile", Path("car.profile").string(), "-o", Path("drive.png").string(), Path("drive.csv").string()},
             path);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, Path("drive.png").string() + "\n");
    const std::string script = Bytes(bin / "script.gp");
    for (const char* line : {"set multiplot layout 2,2 columnsfirst", "set title 'steering: Steer.Angle'\n",
                             "set ylabel 'deg at the wheel'\n", "set title 'throttle: Pedals.Gas'\nset ylabel '%'\n",
                             "set title 'brake: Pedals.Press'\nset ylabel 'bar'\n",
                             "set title 'Pedals.Mode'\nunset ylabel\n", "plot file using 1:5 with lines"})
        EXPECT_NE(script.find(line), std::string::npos) << line << " in\n" << script;
    EXPECT_EQ(script.find("signal268a"), std::string::npos) << script;

    // Without the profile: the header's names, no units.
    ASSERT_EQ(Plot({"-o", Path("names.png").string(), Path("drive.csv").string()}, path).exitCode, 0);
    const std::string names = Bytes(bin / "script.gp");
    EXPECT_NE(names.find("set title 'Steer.Angle'\nunset ylabel\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("steering:"), std::string::npos) << names;
}

// Velmar's record made through a profile starts with a comment naming its
// columns: the picture takes names and units from it, leaves out the
// columns no signal fed, and a header starts a recording even when it
// follows the last one within a minute.
TEST_F(RecordPlotProfile, ARecordMadeThroughAProfileIsTitledFromItsHeader) {
    const std::string header =
        "# profile car.profile: time Steer.Angle[deg] - Pedals.Gas[%] Pedals.Press[bar] Pedals.Mode - - - - - - -\r\n";
    Put(Path("record.txt"), "10:00:00:000 1 2 3 4 5 6 7 8 9 10 11 12\r\n" + header +
                                "10:00:01:000 -20 0 50 3 1 0 0 0 0 0 0 0\r\n"
                                "10:00:01:100 12.5 0 50 3 1 0 0 0 0 0 0 0\r\n");
    const ProcessResult all = Plot({"--table", "--all", Path("record.txt").string()});
    ASSERT_EQ(all.exitCode, 0) << all.output;
    EXPECT_NE(all.output.find("# sessions 2\n"), std::string::npos) << all.output;
    EXPECT_EQ(all.output.find("skipped"), std::string::npos) << "the header is no stray line: " << all.output;

    const ProcessResult second = Plot({"--table", "--session", "2", Path("record.txt").string()});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    for (const char* line : {"# kind profile\n", "# record car.profile\n", "# values 4\n",
                             "# column 2 steering\n# name 2 Steer.Angle\n# unit 2 deg\n",
                             "# column 4 throttle\n# name 4 Pedals.Gas\n# unit 4 %\n", "# column 5 brake\n",
                             "# column 6 record\n# name 6 Pedals.Mode\n# sessions"})
        EXPECT_NE(second.output.find(line), std::string::npos) << line << " in\n" << second.output;
    EXPECT_EQ(second.output.find("# column 3 "), std::string::npos) << "no signal fed palstance";

    // The first session was recorded without a profile: the built-in names.
    const ProcessResult first = Plot({"--table", "--session", "1", Path("record.txt").string()});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("# kind record\n"), std::string::npos) << first.output;
}

TEST_F(RecordPlotProfile, AProfileThatIsNotTheFilesIsRefusedAndDrawsNothing) {
    Put(Path("other.csv"), "time,id,Steer.Angle,Pedals.Press,Pedals.Gas,Pedals.Mode\n1.000000,0x100,1,2,3,4\n");
    Put(Path("short.csv"), "time,id,Steer.Angle\n1.000000,0x100,1\n");
    Put(Path("record.txt"), "10:0:0:0 1 2 3 4 5 6 7 8 9 10 11 12\r\n");
    std::string misspelt = kProfile;
    misspelt.replace(misspelt.find("Steer.Angle"), 11, "Steer.Angel");
    Put(Path("bad.profile"), misspelt);
    const std::string profile = Path("car.profile").string();
    const struct {
        std::string profile, file, said;
    } cases[] = {
        {profile, Path("other.csv").string(),
         Path("other.csv").string() + " has Pedals.Press in column 4, the profile Pedals.Gas (" + profile + ")"},
        {profile, Path("short.csv").string(), " has 1 signal columns, the profile maps 4"},
        {profile, Path("record.txt").string(), " is no CSV of can-frame-player decode --profile"},
        {Path("bad.profile").string(), Path("drive.csv").string(),
         Path("bad.profile").string() + ":2: message Steer in " + Path("car.dbc").string() +
             " has no signal Angel (did you mean Angle?)"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = Plot({"--profile", c.profile, "-o", Path("x.png").string(), c.file});
        EXPECT_EQ(r.exitCode, 1) << c.said;
        EXPECT_NE(r.output.find("record-plot: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(Path("x.png"))) << c.said;
    }
}

// The picture replaces its output once drawn: an output that is FILE, the
// profile or the profile's DBC, by any name or link, is refused before
// anything is written, and the input stays as it was.
TEST_F(RecordPlotProfile, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    const std::string path = StandInGnuplot();
    const std::string csv = Path("drive.csv").string(), profile = Path("car.profile").string(),
                      dbc = Path("car.dbc").string();
    std::filesystem::create_symlink(csv, Path("drive.png"));  // the default output of drive.csv
    std::filesystem::create_symlink(profile, Path("profile.link"));
    std::filesystem::create_hard_link(csv, Path("csv.hard"));
    std::filesystem::create_hard_link(dbc, Path("dbc.hard"));
    // The inputs afresh (their links still lead there), whatever a case before did.
    const auto fresh = [&] {
        Put(csv, kCsv);
        Put(profile, kProfile);
        Put(dbc, kDbc);
    };
    const struct {
        std::vector<std::string> args;
        std::string out, is;
    } cases[] = {
        {{"-o", csv, csv}, csv, "FILE itself"},
        {{"--out=" + Path("csv.hard").string(), csv}, Path("csv.hard").string(), "FILE itself"},
        {{csv}, Path("drive.png").string(), "FILE itself"},
        {{"--profile", profile, "-o", profile, csv}, profile, "the --profile"},
        {{"--profile", profile, "-o", Path("profile.link").string(), csv}, Path("profile.link").string(),
         "the --profile"},
        {{"--profile", profile, "-o", dbc, csv}, dbc, "the profile's DBC file"},
        {{"--profile", profile, "-o", Path("dbc.hard").string(), csv}, Path("dbc.hard").string(),
         "the profile's DBC file"},
    };
    for (const auto& c : cases) {
        fresh();
        const ProcessResult r = Plot(c.args, path);
        EXPECT_EQ(r.exitCode, 2) << c.out;
        EXPECT_EQ(r.output, "record-plot: --out '" + c.out + "' is " + c.is +
                                " (an output may not overwrite an input); try 'record-plot --help'\n");
        EXPECT_EQ(Bytes(csv), kCsv) << c.out;
        EXPECT_EQ(Bytes(profile), kProfile) << c.out;
        EXPECT_EQ(Bytes(dbc), kDbc) << c.out;
    }

    fresh();
    // An output that is not there yet, and then (from the first run) another
    // file that is there, is drawn as ever.
    for (const std::string& out : {Path("new.png").string(), Path("new.png").string()}) {
        const ProcessResult r = Plot({"--profile", profile, "-o", out, csv}, path);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, out + "\n");
        EXPECT_EQ(Bytes(out), "\x89PNG\r\n\x1a\n");
    }
    EXPECT_EQ(Bytes(csv), kCsv);
}

}  // namespace
