// The load alone, timed inside one process, for the builds the benchmark does not run in: the Windows ones
// under Wine beside the Linux one. Usage: bmpv_load_timing FILE [TIMES]; prints the median milliseconds of the
// loads, each into a fresh pixel buffer as each first load of a picture is, and of the floor beside them: a fresh
// memory stream of the picture's W x H x 4 bytes, written once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rgraphics.h"

namespace {

using TClock = std::chrono::steady_clock;

double MillisSince(const TClock::time_point Start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}

double Median(std::vector<double> Values) {
    std::ranges::sort(Values);
    return Values[Values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: bmpv_load_timing FILE [TIMES]\n", stderr);
        return 2;
    }
    const int Times = argc == 3 ? std::atoi(argv[2]) : 11;
    if (Times < 1) return 2;
    std::vector<double> Loads;
    std::vector<double> Writes;
    for (int Time = 0; Time < Times; ++Time) {
        TClock::time_point Start = TClock::now();
        std::int64_t Bytes = 0;
        {
            TBitmap Bitmap;
            if (!Bitmap.LoadFromFile(argv[1])) {
                std::fprintf(stderr, "bmpv_load_timing: %s is refused, error %d\n", argv[1], int{Bitmap.Error_Code});
                return 1;
            }
            Loads.push_back(MillisSince(Start));
            Bytes = Bitmap.BM_Raw_Memory.GetSize();
        }
        Start = TClock::now();
        TMemoryStream Words;
        Words.SetSize(Bytes);
        std::memset(Words.Memory(), 0x55, static_cast<std::size_t>(Bytes));
        Writes.push_back(MillisSince(Start));
    }
    std::printf("load %.2f ms, write %.2f ms (medians of %d)\n", Median(Loads), Median(Writes), Times);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
