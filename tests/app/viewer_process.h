#pragma once

// The built viewer as a child process on a desktop of the test's own, driven as a user would drive it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "desktop.h"
#include "formtext.h"
#include "list_file.h"
#include "report.h"
#include "scratch_dir.h"
#include "systems.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TViewerProcessTest : public testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<TDesktop::TMissing> Missing = TDesktop::Missing()) {
            if (Missing->Fatal) GTEST_FAIL() << Missing->Reason;
            GTEST_SKIP() << Missing->Reason;
        }
        fs::copy_file(BMPV_SAMPLE_BMP, FFolder / DEFAULT_FILE_NAME);
    }

    // The processes end before their folder goes.
    void TearDown() override {
        FWindow.reset();
        FViewer.reset();
        FWindowManager.reset();
        FDesktop.reset();
    }

    void StartDesktop(const std::string& Screen = "1280x1024") {
        ASSERT_NO_THROW(FDesktop = TDesktop::Start(FFolder, Screen));
    }

    TEnvironment ViewerEnvironment() const {
        TEnvironment Environment = FDesktop->Environment();
        // Only read by a sanitizer build of the viewer.
        Environment["LSAN_OPTIONS"] = "suppressions=" BMPV_LSAN_SUPPRESSIONS ":print_suppressions=0";
        return Environment;
    }

    // Starts Command, the viewer unless another is given, and waits until its window titled Title shows.
    void StartViewer(const std::string& Title = "Form1", const std::vector<std::string>& Command = {BMPV_VIEWER},
                     const TEnvironment& Extra = {}) {
        TEnvironment Environment = ViewerEnvironment();
        for (const auto& [Name, Value] : Extra) Environment[Name] = Value;
        FViewer = std::make_unique<TChild>(Command, Environment, FFolder, FDesktop->ChildStreams());
        FWindow = FDesktop->WaitForWindow(FViewer.get(), Title, 30s);
        ASSERT_FALSE(FViewer->WaitFor(0ms)) << "the viewer ended before its window appeared: "
                                            << DescribeStatus(FViewer->WaitFor(0ms));
        ASSERT_TRUE(FWindow) << "no visible window titled " << Title << " within 30 s";
    }

    void ClickAt(const int X, const int Y) { FWindow->Click(X, Y); }

#ifndef _WIN32
    // For what a test does on X beyond its window's clicks and keys, such as the wheel.
    void Xdotool(std::vector<std::string> Arguments) { RunXdotool(FDesktop->Display(), std::move(Arguments), FFolder); }
#endif

    void ExpectExitZero() {
        const std::optional<int> Status = FViewer->WaitFor(30s);
        EXPECT_EQ(Status, 0) << "expected exit code 0, got " << DescribeStatus(Status);
    }

    std::string ListFile() const { return ReadText((FFolder / LIST_FILE_NAME).string()); }

    TScratchDir FScratch;
    const fs::path FFolder = FScratch.Path();
    std::unique_ptr<TDesktop> FDesktop;
    std::unique_ptr<TChild> FWindowManager;
    std::unique_ptr<TChild> FViewer;
    std::unique_ptr<TViewerWindow> FWindow;
};

inline std::vector<std::string> SampleReport() {
    TBitmap Bitmap;
    EXPECT_TRUE(Bitmap.LoadFromFile(BMPV_SAMPLE_BMP)) << "the built sample does not load";
    return HeaderReportLines(Bitmap);
}
