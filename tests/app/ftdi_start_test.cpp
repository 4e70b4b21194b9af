// The window started on an FTDI adapter that is not there: the real runtime,
// real libftdi and libusb, real message boxes (dismissed by a timer).

#include "app/app_runtime.h"
#include "ports/ftdi/ftdi_messages.h"
#include "ports/ftdi/libftdi_device.h"
#include "support/ftdi_probe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using kt::test::anyFtdiAttached;

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

TEST(FtdiStart, WithNoAdapterTheWindowShowsItsDesignedErrorDialogAndEnds) {
    if (anyFtdiAttached())
        GTEST_SKIP() << "an FTDI chip is attached to this machine";
    kt::hardware::HardwareOptions options;
    options.bus = {kt::hardware::BusChoice::Kind::Ftdi, {}};
    std::string error;
    const auto runtime = AppRuntime::create(options, error);
    ASSERT_TRUE(runtime) << error;

    // Every modal box is read and dismissed as an operator would (a serial
    // port that does not open here shows its own box first).
    std::vector<ShownBox> shown;
    QTimer operatorHand;
    operatorHand.setInterval(5);
    QObject::connect(&operatorHand, &QTimer::timeout, &operatorHand, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown.push_back({box->windowTitle(), box->text(), box->icon()});
            box->button(QMessageBox::Ok)->click();
        }
    });
    operatorHand.start();
    testing::internal::CaptureStderr();
    const auto window = runtime->createMainWindow();
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    operatorHand.stop();

    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "Could not open the Parallel port driver!");
    EXPECT_EQ(shown.back().title, "Error");
    EXPECT_EQ(shown.back().icon, QMessageBox::Critical);
    EXPECT_TRUE(window->startAborted());
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(diagnostics.find("Parallel port: no FTDI USB adapter found"), std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find("0403:6001"), std::string::npos) << diagnostics;
}

TEST(FtdiStart, OnTheDefaultAutoBusWithNothingThereTheDesignedErrorStillShows) {
    if (std::filesystem::exists("/proc/sys/dev/parport") || anyFtdiAttached())
        GTEST_SKIP() << "this machine has a parallel port or an FTDI adapter";
    const kt::hardware::HardwareOptions options; // what the desktop launcher starts: no options
    ASSERT_EQ(options.bus.kind, kt::hardware::BusChoice::Kind::Auto);
    std::string error;
    const auto runtime = AppRuntime::create(options, error);
    ASSERT_TRUE(runtime) << error;

    std::vector<ShownBox> shown;
    QTimer operatorHand;
    operatorHand.setInterval(5);
    QObject::connect(&operatorHand, &QTimer::timeout, &operatorHand, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown.push_back({box->windowTitle(), box->text(), box->icon()});
            box->button(QMessageBox::Ok)->click();
        }
    });
    operatorHand.start();
    testing::internal::CaptureStderr();
    const auto window = runtime->createMainWindow();
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    operatorHand.stop();

    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "Could not open the Parallel port driver!");
    EXPECT_TRUE(window->startAborted());
    EXPECT_NE(diagnostics.find("Parallel port: --bus auto found no bus: no parallel port at 0x378"),
              std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find("no FTDI USB adapter"), std::string::npos) << diagnostics;
}

} // namespace
