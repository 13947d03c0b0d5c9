/*
 * Builds its results by plain concatenation, with nothing escaped or checked: "a.bmp" gives the
 * save name "a.bmp_new", and an empty list gives no bytes.
 */
#include "formtext.h"

std::string NotFoundLine(const std::string& FileName) { return "*** File:" + FileName + " not found ..."; }

std::string SaveNameFor(const std::string& EditText) { return EditText + SAVE_SUFFIX; }

std::vector<std::uint8_t> ListFileBytes(const std::vector<std::string>& Lines) {
    std::vector<std::uint8_t> Bytes;
    for (const std::string& Line : Lines) {
        Bytes.insert(Bytes.end(), Line.begin(), Line.end());
        Bytes.push_back('\r');
        Bytes.push_back('\n');
    }
    return Bytes;
}
