/*
 * Splits the text from left to right into well-formed UTF-8 sequences and single stray bytes, then
 * copies each piece, doubles it or spells it out as escapes, so that no byte is dropped.
 */
#include "terminaltext.h"

#include <cstddef>

namespace {

// The length of the well-formed UTF-8 sequence that starts at Text[At], or 0 where none does.
std::size_t Utf8SequenceAt(const std::string_view Text, const std::size_t At) {
    // Past the end this gives 0, which no continuation range admits, so a sequence cut short by
    // the end of the text counts as malformed.
    const auto Byte = [&Text](const std::size_t Index) {
        return Index < Text.size() ? static_cast<unsigned char>(Text[Index]) : 0u;
    };
    const auto Continues = [&Byte](const std::size_t Index, const unsigned Low = 0x80, const unsigned High = 0xBF) {
        return Byte(Index) >= Low && Byte(Index) <= High;
    };
    const unsigned Lead = Byte(At);
    if (Lead < 0x80) return 1;
    if (Lead >= 0xC2 && Lead <= 0xDF) return Continues(At + 1) ? 2 : 0;
    if (Lead >= 0xE0 && Lead <= 0xEF) {
        // No overlong forms, no surrogates.
        const bool Second = Lead == 0xE0 ? Continues(At + 1, 0xA0) : Lead == 0xED ? Continues(At + 1, 0x80, 0x9F)
                                                                                   : Continues(At + 1);
        return Second && Continues(At + 2) ? 3 : 0;
    }
    if (Lead >= 0xF0 && Lead <= 0xF4) {
        // No overlong forms, nothing past U+10FFFF.
        const bool Second = Lead == 0xF0 ? Continues(At + 1, 0x90) : Lead == 0xF4 ? Continues(At + 1, 0x80, 0x8F)
                                                                                   : Continues(At + 1);
        return Second && Continues(At + 2) && Continues(At + 3) ? 4 : 0;
    }
    return 0;
}

void AppendEscaped(std::string& Out, const std::string_view Bytes) {
    static constexpr std::string_view LETTERS = "abtnvfr";
    for (const char Char : Bytes) {
        const auto Byte = static_cast<unsigned char>(Char);
        Out += '\\';
        // LETTERS follows the codes 7 to 13 in order: 0x0A is at index 3, n.
        if (Byte >= '\a' && Byte <= '\r') {
            Out += LETTERS[Byte - '\a'];
        } else {
            // Always three digits, so that a digit next in the text is not taken into the escape:
            // 0x1B gives \033.
            Out += static_cast<char>('0' + (Byte >> 6));
            Out += static_cast<char>('0' + ((Byte >> 3) & 7));
            Out += static_cast<char>('0' + (Byte & 7));
        }
    }
}

}  // namespace

std::string ForTerminal(const std::string_view Text, const TBackslash Backslash) {
    std::string Out;
    for (std::size_t At = 0; At < Text.size();) {
        const std::size_t Length = Utf8SequenceAt(Text, At);
        // A malformed byte goes alone and the scan resumes right after it: E2 41 gives \342, then
        // A.
        const std::string_view Sequence = Text.substr(At, Length == 0 ? 1 : Length);
        const auto Lead = static_cast<unsigned char>(Sequence[0]);
        // C1 controls are C2 80 to C2 9F. Length is tested first, so a C2 that gets as far as
        // Sequence[1] has its second byte.
        const bool Control = Length == 0 || Lead < 0x20 || Lead == 0x7F ||
                             (Lead == 0xC2 && static_cast<unsigned char>(Sequence[1]) <= 0x9F);
        if (Control) {
            AppendEscaped(Out, Sequence);
        } else if (Lead == '\\' && Backslash == TBackslash::Doubled) {
            Out += "\\\\";
        } else {
            Out += Sequence;
        }
        At += Sequence.size();
    }
    return Out;
}
