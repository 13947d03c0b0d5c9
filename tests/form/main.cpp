#include <QApplication>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

namespace {

// Under Wine the test's QT_ settings arrive as BMPV_HOST_QT_... (cmake/wine.sh says why): taken back here, before
// the toolkit reads them.
void TakeBackHostSettings() {
    const QString Prefix = QStringLiteral("BMPV_HOST_");
    for (const QString& Entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        if (!Entry.startsWith(Prefix + QStringLiteral("QT_"))) continue;
        const qsizetype Equals = Entry.indexOf(QLatin1Char('='));
        qputenv(Entry.mid(Prefix.size(), Equals - Prefix.size()).toLocal8Bit(), Entry.mid(Equals + 1).toLocal8Bit());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    TakeBackHostSettings();
    // No display is needed: the widgets are real, the window system is not. A test run may pick another
    // offscreen screen, or Windows' own window system, whose fonts the offscreen one lacks there.
    const QString Platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!Platform.startsWith(QStringLiteral("offscreen")) && Platform != QStringLiteral("windows")) {
        qputenv("QT_QPA_PLATFORM", BMPV_OFFSCREEN);
    }
    QApplication Toolkit(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
