// The table a picture is drawn from, on a long drive: at most four rows per
// pixel column, every signal's extremes kept, sessions kept apart; and the
// progress record-plot shows on a terminal, and only there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/terminal_run.h"
#include "bridge/recorder/record_file.h"

namespace {

struct Table {
    std::vector<std::vector<double>> rows;  // seconds, then the twelve values
    std::vector<std::size_t> breaks;        // row index after each blank line
    std::map<std::string, std::string> notes;  // "# rows 300" -> rows: 300 (the last of a kind)
};

Table ReadTable(const std::string& text) {
    Table t;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            t.breaks.push_back(t.rows.size());
            continue;
        }
        std::istringstream fields(line);
        if (line[0] == '#') {
            std::string hash, kind, rest;
            fields >> hash >> kind;
            std::getline(fields, rest);
            t.notes[kind] = rest.empty() ? rest : rest.substr(1);
            continue;
        }
        std::vector<double> row;
        for (std::string f; fields >> f;) row.push_back(std::strtod(f.c_str(), nullptr));
        t.rows.push_back(row);
    }
    return t;
}

// Lowest and highest finite value of a column.
std::pair<double, double> Extent(const Table& t, std::size_t column) {
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& r : t.rows) {
        if (!std::isfinite(r[column])) continue;
        lo = std::min(lo, r[column]);
        hi = std::max(hi, r[column]);
    }
    return {lo, hi};
}

// Sets one value (1..12) of the line `index` of a record.
std::string WithValue(const std::string& record, std::size_t index, std::size_t value, const std::string& to) {
    std::istringstream in(record);
    std::string out, line;
    for (std::size_t i = 0; std::getline(in, line); ++i) {
        if (i == index) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string s; fields >> s;) f.push_back(s);
            f[value] = to;
            line.clear();
            for (const std::string& s : f) line += (line.empty() ? "" : " ") + s;
            line += "\r";
        }
        out += line + "\n";
    }
    return out;
}

using RecordPlotPicture = RecordDirTest;

// 20 000 lines (a 2000 s drive) and a spike up and one down that each last
// one line, then a second session, drawn on a 200 pixels wide axis.
TEST_F(RecordPlotPicture, APictureKeepsAtMostFourRowsAPixelColumnWithEverySpikeAndSessionsApart) {
    ProcessResult sample = RunProcess({RECORD_SAMPLE, "-s", "10:00:00", "-n", "20000"});
    ASSERT_EQ(sample.exitCode, 0);
    std::string record = WithValue(sample.output, 12345, 1, "9999");  // steering
    record = WithValue(record, 777, 7, "-55.5");                      // signal3B6
    const ProcessResult later = RunProcess({RECORD_SAMPLE, "-s", "9:00:00", "-n", "3000"});
    ASSERT_EQ(later.exitCode, 0);
    const auto file = Path("record.txt");
    Put(file, record + later.output);

    constexpr int kColumns = 200;
    for (const std::vector<std::string>& which : {std::vector<std::string>{"--session", "1"}, {"--all"}}) {
        SCOPED_TRACE(which[0]);
        std::vector<std::string> argv = {RECORD_PLOT_TABLE};
        argv.insert(argv.end(), which.begin(), which.end());
        const ProcessResult everyRow = RunProcess([&] { auto a = argv; a.push_back(file.string()); return a; }());
        argv.insert(argv.end(), {"--columns", std::to_string(kColumns), file.string()});
        const ProcessResult picture = RunProcess(argv);
        ASSERT_EQ(everyRow.exitCode, 0);
        ASSERT_EQ(picture.exitCode, 0);
        Table full = ReadTable(everyRow.output), reduced = ReadTable(picture.output);

        // What the file holds is said as it is.
        EXPECT_EQ(reduced.notes, full.notes);
        EXPECT_EQ(reduced.notes["rows"], which[0] == "--all" ? "23000" : "20000");
        // Bounded by the width: no pixel column holds more than four rows of
        // a session (the one where a session ends and the next starts, four
        // of each).
        const double span = std::strtod(full.notes["span"].c_str(), nullptr);
        std::map<std::pair<std::size_t, int>, int> perColumn;
        for (std::size_t i = 0; i < reduced.rows.size(); ++i) {
            const std::size_t session = std::upper_bound(reduced.breaks.begin(), reduced.breaks.end(), i) -
                                        reduced.breaks.begin();
            ++perColumn[{session, std::min(kColumns - 1, static_cast<int>(reduced.rows[i][0] / span * kColumns))}];
        }
        for (const auto& [column, rows] : perColumn) EXPECT_LE(rows, 4) << "pixel column " << column.second;
        EXPECT_LE(reduced.rows.size(), 4u * (kColumns + full.breaks.size()));
        // Honest: the same extremes (the spikes among them), the same ends.
        for (std::size_t c = 1; c <= 12; ++c) EXPECT_EQ(Extent(reduced, c), Extent(full, c)) << "column " << c + 1;
        EXPECT_EQ(Extent(reduced, 1).second, 9999);
        EXPECT_EQ(Extent(reduced, 7).first, -55.5);
        EXPECT_EQ(reduced.rows.front(), full.rows.front());
        EXPECT_EQ(reduced.rows.back(), full.rows.back());
        // A session ends the curves where it ends, and no row strays across.
        ASSERT_EQ(reduced.breaks.size(), full.breaks.size());
        for (std::size_t b = 0; b < full.breaks.size(); ++b) {
            const double end = full.rows[full.breaks[b] - 1][0], start = full.rows[full.breaks[b]][0];
            EXPECT_EQ(reduced.rows[reduced.breaks[b] - 1][0], end);
            EXPECT_EQ(reduced.rows[reduced.breaks[b]][0], start);
        }
    }

    // A short drive, fewer rows than pixel columns: every row as it was.
    Put(file, RunProcess({RECORD_SAMPLE, "-n", "300"}).output);
    const ProcessResult everyRow = RunProcess({RECORD_PLOT_TABLE, file.string()});
    EXPECT_EQ(RunProcess({RECORD_PLOT_TABLE, "--columns", "1600", file.string()}).output, everyRow.output);
}

// Progress on standard error only when it is a terminal; it is rewritten in
// place and cleared at the end, and says how many lines were read.
TEST_F(RecordPlotPicture, ProgressOnATerminalAndNothingInAPipe) {
    const auto file = Path("record.txt");
    Put(file, RunProcess({RECORD_SAMPLE, "-n", "300"}).output);
    auto endsCleared = [](const std::string& terminal) {
        return terminal.size() >= 4 && terminal.compare(terminal.size() - 4, 4, "\r\033[K") == 0;
    };

    const TerminalRun table = RunWithStderrOnATerminal({RECORD_PLOT, "--table", file.string()});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_EQ(ReadTable(table.output).rows.size(), 300u);
    EXPECT_NE(table.terminal.find("\rrecord-plot: finding sessions: 300 lines, 100%"), std::string::npos)
        << table.terminal;
    EXPECT_NE(table.terminal.find("\rrecord-plot: reading session 1: 300 lines, 100%"), std::string::npos)
        << table.terminal;
    EXPECT_TRUE(endsCleared(table.terminal)) << table.terminal;
    EXPECT_EQ(table.terminal.find('\n'), std::string::npos) << table.terminal;

    // The table itself on the terminal: no progress to tear its rows apart.
    const TerminalRun both = RunWithStderrOnATerminal({RECORD_PLOT, "--table", file.string()}, true);
    EXPECT_EQ(both.exitCode, 0);
    EXPECT_EQ(both.terminal, RunProcess({RECORD_PLOT, "--table", file.string()}).output);

    // Through a pipe: the table, and not a word on stderr.
    const ProcessResult piped =
        RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", RECORD_PLOT, "--table", file.string()});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.output, RunProcess({RECORD_PLOT, "--table", file.string()}).output);
    EXPECT_EQ(piped.output.find("record-plot:"), std::string::npos);
    EXPECT_EQ(piped.output.find('\r'), std::string::npos);

    // A message after the progress starts on a clean line.
    Put(file, "10:0:0:0 1 2 3 4 5 6 7 8 9 10 11 12\r\nnot a record line\r\n");
    const TerminalRun skipped = RunWithStderrOnATerminal({RECORD_PLOT, "--table", file.string()});
    EXPECT_EQ(skipped.exitCode, 0);
    EXPECT_TRUE(skipped.terminal.ends_with("\r\033[Krecord-plot: skipped 1 line(s) that are not record lines\n"))
        << skipped.terminal;

    if (std::system("command -v gnuplot >/dev/null") != 0) GTEST_SKIP() << "gnuplot is not installed";
    Put(file, RunProcess({RECORD_SAMPLE, "-n", "300"}).output);
    const auto png = Path("drive.png");
    const TerminalRun picture = RunWithStderrOnATerminal({RECORD_PLOT, "-s", "800x700", "-o", png.string(), file.string()});
    EXPECT_EQ(picture.exitCode, 0);
    EXPECT_EQ(picture.output, png.string() + "\n");
    EXPECT_NE(picture.terminal.find("\rrecord-plot: drawing 300 rows with gnuplot"), std::string::npos)
        << picture.terminal;
    EXPECT_TRUE(endsCleared(picture.terminal)) << picture.terminal;
}

}  // namespace
