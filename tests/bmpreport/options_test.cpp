/*
 * Runs ParseOptions and ForTerminal over tables of cases and compares what they return. Each row
 * becomes a test of its own through a value-parameterized suite and takes its name from the row's
 * Label. Neither test body knows a particular case, so a further case is a further row. Fields
 * that a row leaves out take a default, and the bodies give some of these defaults a meaning of
 * their own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "terminaltext.h"

namespace {

using TAction = TOptions::TAction;

// Flags and Operands are compared for rows with Action Run alone, so a Help, Version or Usage row
// may leave them empty without claiming that they come back empty. Problem is compared for every
// row.
struct TOptionsCase {
    const char* Label;
    std::vector<std::string> Arguments;
    TAction Action;
    std::vector<std::string> Flags = {};
    std::vector<std::string> Operands = {};
    std::string Problem = "";
};

void PrintTo(const TOptionsCase& Case, std::ostream* Out) { *Out << Case.Label; }

// The first argument that decides the action wins: "--help" before "--bogus" gives Help, while
// "--jsn" before "--help" gives Usage. Flags come back in the order of their first use, so "--json
// --check --json" gives two.
const TOptionsCase OPTIONS_CASES[] = {
    {"Nothing", {}, TAction::Run},
    {"NamesInOrder", {"b.bmp", "a.bmp"}, TAction::Run, {}, {"b.bmp", "a.bmp"}},
    {"FlagsAnywhereEachOnce", {"a.bmp", "--json", "--check", "--json"}, TAction::Run, {"--json", "--check"}, {"a.bmp"}},
    {"DashIsAName", {"-", "--json"}, TAction::Run, {"--json"}, {"-"}},
    {"DoubleDashEndsOptions", {"--", "--json", "-h", "--"}, TAction::Run, {}, {"--json", "-h", "--"}},
    {"HelpWinsOverWhatFollows", {"a.bmp", "--help", "--bogus"}, TAction::Help},
    {"ShortHelp", {"-h"}, TAction::Help},
    {"VersionWinsOverWhatFollows", {"--version", "--help"}, TAction::Version},
    {"UnknownLongOption", {"--jsn", "--help"}, TAction::Usage, {}, {}, "unrecognized option '--jsn'"},
    {"UnknownShortOption", {"a.bmp", "-j"}, TAction::Usage, {}, {}, "unrecognized option '-j'"},
    {"FlagAfterDoubleDashIsAName", {"--", "--verbose"}, TAction::Run, {}, {"--verbose"}},
    {"AFlagOfAnotherProgramIsUnknown", {"--verbose"}, TAction::Usage, {}, {}, "unrecognized option '--verbose'"},
};

class TOptionsTest : public testing::TestWithParam<TOptionsCase> {};

TEST_P(TOptionsTest, ReadsTheCommandLine) {
    const TOptionsCase& Case = GetParam();
    const TOptions Options = ParseOptions(Case.Arguments, {"--json", "--check"});
    EXPECT_EQ(Options.Action, Case.Action);
    EXPECT_EQ(Options.Problem, Case.Problem);
    if (Case.Action == TAction::Run) {
        EXPECT_EQ(Options.Flags, Case.Flags);
        EXPECT_EQ(Options.Operands, Case.Operands);
        for (const std::string& Flag : Case.Flags) EXPECT_TRUE(Options.Has(Flag)) << Flag;
        // No row makes this a flag: after "--" the word is an operand, and Has must still answer
        // no.
        EXPECT_FALSE(Options.Has("--verbose"));
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, TOptionsTest, testing::ValuesIn(OPTIONS_CASES),
                         [](const testing::TestParamInfo<TOptionsCase>& Info) {
                             // GoogleTest wants such a name unique in its suite and made of
                             // letters, digits and underscores, which binds the labels.
                             return std::string(Info.param.Label);
                         });

// Text as a terminal must show it: C0, DEL and C1 controls and bytes that are not UTF-8 as escapes, the backslash
// as the system's choice has it, everything else as it is.
struct TTerminalCase {
    const char* Label;
    std::string Text;
    std::string Doubled;
    std::string AsItIs = "";  // where it differs from Doubled
};

void PrintTo(const TTerminalCase& Case, std::ostream* Out) { *Out << Case.Label; }

// Bytes without a letter escape come out as three octal digits: 0x9B is 2 * 64 + 3 * 8 + 3, so
// \233. The text with a NUL is given its length of 4, since a plain literal would end at the NUL.
// One literal is split before "2J" because the 2 would otherwise be read as a further hex digit.
const TTerminalCase TERMINAL_CASES[] = {
    {"Empty", "", ""},
    {"EscapeSequence", "tab\tand\x1b[31mred.bmp", "tab\\tand\\033[31mred.bmp"},
    {"LineEnds", "new\nline\r.bmp", "new\\nline\\r.bmp"},
    {"BellBackspaceFormFeedVerticalTab", "\a\b\f\v.bmp", "\\a\\b\\f\\v.bmp"},
    {"NulAndEscapeByOctal", std::string("a\0b\x1b", 4), "a\\000b\\033"},
    {"DeleteAndUnitSeparator", "del\x7f\x1f.bmp", "del\\177\\037.bmp"},
    {"ControlSequenceIntroducerInUtf8", "c1 \xC2\x9B" "2J.bmp", "c1 \\302\\2332J.bmp"},
    {"LastC1AndFirstPrintableAfterIt", "\xC2\x9F\xC2\xA0", "\\302\\237\xC2\xA0"},
    {"Backslash", "C:\\dir\\a.bmp", "C:\\\\dir\\\\a.bmp", "C:\\dir\\a.bmp"},
    {"BackslashBesideAnEscape", "\\\n", "\\\\\\n", "\\\\n"},
    {"Latin1Bytes", "latin1 \xE4\xFF.bmp", "latin1 \\344\\377.bmp"},
    {"OverlongSlash", "over\xC0\xAFlong.bmp", "over\\300\\257long.bmp"},
    {"OverlongThreeBytes", "\xE0\x80\xAF", "\\340\\200\\257"},
    {"Surrogate", "sur\xED\xA0\x80.bmp", "sur\\355\\240\\200.bmp"},
    {"PastTheLastCodePoint", "big\xF4\x90\x80\x80.bmp", "big\\364\\220\\200\\200.bmp"},
    {"LoneContinuationByte", "\x80x", "\\200x"},
    {"CutSequenceAtTheEnd", "cut \xE2\x82", "cut \\342\\202"},
    {"PrintableUtf8StaysAsItIs", "B\xC3\xA4lle \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF.bmp",
     "B\xC3\xA4lle \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF.bmp"},
};

class TTerminalTextTest : public testing::TestWithParam<TTerminalCase> {};

TEST_P(TTerminalTextTest, EscapesWhatATerminalWouldObey) {
    const TTerminalCase& Case = GetParam();
    EXPECT_EQ(ForTerminal(Case.Text, TBackslash::Doubled), Case.Doubled);
    // An empty AsItIs stands for "the same as Doubled". A backslash before a newline shows the
    // difference: four characters doubled, three as it is.
    EXPECT_EQ(ForTerminal(Case.Text, TBackslash::AsItIs), Case.AsItIs.empty() ? Case.Doubled : Case.AsItIs);
}

INSTANTIATE_TEST_SUITE_P(Texts, TTerminalTextTest, testing::ValuesIn(TERMINAL_CASES),
                         [](const testing::TestParamInfo<TTerminalCase>& Info) {
                             return std::string(Info.param.Label);
                         });

}  // namespace
