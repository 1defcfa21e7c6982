#include "command_line.h"

#include <getopt.h>

#include <cstdio>

#include "app/version.h"

namespace {

constexpr int kHelpKey = 'h';
constexpr int kVersionKey = 0x7F00;

std::string Dashed(const CommandOption& o) { return std::string("--") + o.name; }

// "--name=value" -> "name"
std::string LongName(const std::string& word) { return word.substr(2, word.find('=') - 2); }

const CommandOption* FindKey(std::span<const CommandOption> options, int key) {
    for (const CommandOption& o : options)
        if (o.key == key) return &o;
    return nullptr;
}

// What getopt_long refused (`result` '?' or ':'). `word` is the last word it
// took; `key` is getopt's optopt: 0 for a long name it does not know, else
// the key of the option (or the letter) it could not take.
std::string Refusal(int result, std::span<const CommandOption> options, const std::string& word, int key,
                    const std::string& where) {
    const std::string notAnOption = " is not an option" + (where.empty() ? std::string() : " " + where);
    const bool longWord = word.rfind("--", 0) == 0;
    if (key == 0) return "'--" + LongName(word) + "'" + notAnOption;
    const CommandOption* known = FindKey(options, key);
    // A long name may be cut short ("--sec" for --seconds).
    // A flag given "=value" takes no value, whatever getopt calls it (glibc
    // says '?', mingw-w64's ':').
    if (known != nullptr && longWord && std::string(known->name).rfind(LongName(word), 0) == 0)
        return Dashed(*known) + (result == ':' && (known->takesValue || word.find('=') == std::string::npos)
                                     ? " needs a value"
                                     : " takes no value");
    const std::string letter = "-" + std::string(1, static_cast<char>(key));
    if (known != nullptr && result == ':') return letter + " needs a value";
    return "'" + letter + "'" + notAnOption;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::span<const CommandOption> options,
                                   const OptionHandler& handle, const std::string& where) {
    ParsedCommandLine r;
    // getopt_long reorders the words it is given: copies of ours, behind a
    // program name of its own.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.emplace_back("program");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    // ':' first: a missing value is told apart from an unknown option.
    std::string shortLetters = ":h";
    std::vector<option> longOptions;
    for (const CommandOption& o : options) {
        longOptions.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, o.key});
        if (o.key > 0 && o.key < 256) {
            shortLetters += static_cast<char>(o.key);
            if (o.takesValue) shortLetters += ':';
        }
    }
    longOptions.push_back({"help", no_argument, nullptr, kHelpKey});
    longOptions.push_back({"version", no_argument, nullptr, kVersionKey});
    longOptions.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;
    optind = 0;  // a fresh scan, also after an earlier one
    for (;;) {
        const int key = getopt_long(argc, argv.data(), shortLetters.c_str(), longOptions.data(), nullptr);
        if (key == -1) break;
        if (key == '?' || key == ':') {
            const std::string word = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
            std::vector<CommandOption> all(options.begin(), options.end());
            all.push_back({"help", kHelpKey, false});
            all.push_back({"version", kVersionKey, false});
            r.error = Refusal(key, all, word, optopt, where);
            return r;
        }
        if (key == kHelpKey) {
            r.outcome = CommandLineOutcome::kHelp;
            return r;
        }
        if (key == kVersionKey) {
            r.outcome = CommandLineOutcome::kVersion;
            return r;
        }
        if (std::string error = handle(key, optarg != nullptr ? std::string(optarg) : std::string()); !error.empty()) {
            r.error = std::move(error);
            return r;
        }
    }
    for (int i = optind; i < argc; ++i) r.operands.emplace_back(argv[i]);
    r.outcome = CommandLineOutcome::kRun;
    return r;
}

std::string VersionLine(const char* program) { return std::string(program) + " (Velmar) " + kVersionText; }

void SayCommandLineError(const char* program, const std::string& error) {
    std::fprintf(stderr, "%s: %s; try '%s --help'\n", program, error.c_str(), program);
}

int FinishCommandLine(const ParsedCommandLine& parsed, const char* program, const char* help, int usageExit) {
    switch (parsed.outcome) {
    case CommandLineOutcome::kHelp:
    case CommandLineOutcome::kVersion: {
        const std::string text =
            parsed.outcome == CommandLineOutcome::kHelp ? std::string(help) : VersionLine(program) + "\n";
        const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        if (written) return 0;
        std::fprintf(stderr, "%s: cannot write to standard output\n", program);
        return usageExit;
    }
    case CommandLineOutcome::kError:
        SayCommandLineError(program, parsed.error);
        return usageExit;
    case CommandLineOutcome::kRun:
        break;
    }
    return 0;
}
