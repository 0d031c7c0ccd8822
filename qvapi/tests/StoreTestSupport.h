/*
 * Test fixture that gives each test a board store under a name of its own, removed before and
 * after the test. The store and the device list on it are opened lazily on first use, so a test
 * can first plant shared-memory objects by hand. Helpers build a discovered USB device, feed a
 * device set to the store's enumeration and collect the listed boards.
 */
#pragma once

#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/ModelTables.h"
#include "qvapi/StoreEnumeration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Every test works on a store of its own name, never on the station's.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        // The pid keeps names apart across test processes running at once, and the counter keeps
        // them apart within one process, for example "QVAPITEST_1234_1".
        m_name = "QVAPITEST_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        // Clears leftovers a crashed earlier run under the same name may have left.
        qvapi::CQVDevices::removeObjects(m_name);
    }

    void TearDown() override
    {
        // The list is built on the devices object, so it is destroyed first.
        m_list.reset();
        m_devices.reset();
        qvapi::CQVDevices::removeObjects(m_name);
    }

    qvapi::CQVDevices& devices()
    {
        // Lazy, so objects a test creates by hand before the first call are what the store opens.
        if (!m_devices)
            m_devices = std::make_unique<qvapi::CQVDevices>(m_name);
        return *m_devices;
    }

    CQvDeviceList& list()
    {
        if (!m_list)
            m_list = std::make_unique<CQvDeviceList>(devices());
        return *m_list;
    }

    bool enumerate(const std::vector<qvapi::DiscoveredDevice>& found)
    {
        return qvapi::updateDeviceStore(devices(), found);
    }

    static qvapi::DiscoveredDevice usbDevice(const std::string& path, std::uint16_t product,
                                             std::int64_t serial = 1000)
    {
        qvapi::DiscoveredDevice device;
        device.path = path;
        device.bus = qvapi::kBusUsb;
        device.productId = product;
        device.release = 2;
        device.boardInfo = 7;
        // The ring size is 10 MiB.
        device.ringSize = 10u << 20;
        device.serialNumber = serial;
        return device;
    }

    std::vector<_SBoardOpenParams> listedBoards()
    {
        std::vector<_SBoardOpenParams> result;
        _SBoardOpenParams params{};
        // Walks the list with the same params object, GetFirstBoard then GetNextBoard until one
        // returns FALSE.
        for (BOOL more = list().GetFirstBoard(&params); more; more = list().GetNextBoard(&params))
            result.push_back(params);
        return result;
    }

    std::string m_name;
    std::unique_ptr<qvapi::CQVDevices> m_devices;
    std::unique_ptr<CQvDeviceList> m_list;
};

inline std::string devicePath(int n)
{
    // After the 8-character prefix come the 17 characters vid_1d50&pid_8044, the board-kind form
    // that DeviceFileTable::valueNameOfPath reads.
    return "\\\\?\\usb#vid_1d50&pid_8044#" + std::to_string(n) + "#{guid}";
}
