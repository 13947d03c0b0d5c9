#pragma once

// A row of a test table that means something on one system only names it, and says why it means nothing
// on the other; the test skips it there with that reason.
enum class TSystem { Any, Linux, Windows };

#ifdef _WIN32
inline constexpr TSystem THIS_SYSTEM = TSystem::Windows;
#else
inline constexpr TSystem THIS_SYSTEM = TSystem::Linux;
#endif

struct TOnlyOn {
    TSystem System = TSystem::Any;
    const char* Elsewhere = "";  // the reason for the skip on the other system

    bool Here() const { return System == TSystem::Any || System == THIS_SYSTEM; }
};

inline constexpr TOnlyOn ANY_SYSTEM{};
inline constexpr TOnlyOn LinuxOnly(const char* const Elsewhere) { return {TSystem::Linux, Elsewhere}; }
inline constexpr TOnlyOn WindowsOnly(const char* const Elsewhere) { return {TSystem::Windows, Elsewhere}; }
