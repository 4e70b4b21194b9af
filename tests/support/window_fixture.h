#pragma once

#include "app/main_window.h"
#include "app/setup_dialog.h"
#include "support/recording_message_boxes.h"
#include "support/scripted_serial_line.h"
#include "support/timed_port.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

#include <memory>

namespace kt::test {

/// The real main window and setup dialog on virtual time, a recording port, a
/// scripted serial line and captured message boxes.
class WindowFixture : public testing::Test {
protected:
    void SetUp() override { create(); }
    void TearDown() override {
        frmSetup = nullptr;
        Form1 = nullptr;
        window.reset();
    }

    void create(bool portOpens = true,
                std::function<bool(const std::string&)> serialOpens = nullptr) {
        auto portOwned = std::make_unique<TimedPort>(time, portOpens);
        auto lineOwned = std::make_unique<ScriptedSerialLine>();
        if (serialOpens)
            lineOwned->canOpen = std::move(serialOpens);
        port = portOwned.get();
        line = lineOwned.get();
        window = std::make_unique<TForm1>(
            MainWindowParts{std::move(portOwned), std::move(lineOwned), time, time, boxes});
        Form1 = window.get();
        if (!window->startAborted()) {
            frmSetup = new TfrmSetup(boxes, window.get(), [this] { return serialPorts; });
            window->show();
        }
    }

    VirtualTime time;
    RecordingMessageBoxes boxes;
    /// What the setup dialog finds plugged in: nothing unless a test says so.
    std::vector<setup::PortEntry> serialPorts;
    TimedPort* port = nullptr;
    ScriptedSerialLine* line = nullptr;
    std::unique_ptr<TForm1> window;
};

} // namespace kt::test
