#pragma once

// The tab control of the main window with its two pages: "Play" when the device can play,
// "Record" when it can record. The page being left is deactivated, the page shown activated.

#include "zemstation/core/TabPage.h"

#include <QObject>

#include <vector>

class QTabWidget;
class QWidget;

namespace zem::playback {
class CTabDlgPlayback;
}
namespace zem::recording {
class CTabDlgRecord;
}
namespace zem::network {
class DvbIpOutput;
}

namespace zem::shell {
struct GoodiesSettings;

class StationTabs final : public QObject, public core::TabHost {
    Q_OBJECT
public:
    static constexpr int kTabControlId = 1002;

    explicit StationTabs(QWidget& window);
    ~StationTabs() override;

    QTabWidget& widget() const { return *m_tabs; }
    // Creates the two pages (once), with the station's DVB-over-IP output that both feed and whose
    // dialog their "DVB over IP" buttons open; until then the tabs stay empty. goodies: the
    // output's destination, and the ports of the viewer and the analyzer it may not use; the
    // destination is written back when the pages go. Without goodies the pages have no output.
    void createPages(GoodiesSettings* goodies = nullptr);
    // Shows the tabs the current device's information allows, every one selectable, and activates
    // the selected one.
    void build();
    void setOtherTabsEnabled(const core::TabPage& page, bool enabled) override;
    // The play page's error insertion, sub range and TOT/TDT adaptation applied again.
    void reapplyPlayAdaptations();
    // The play page's adaptation dialogs as the "&Settings" menu opens them; nothing without the page.
    enum class PlayAdaptationDialog { TotTdt, ErrorInsertion, SubRange };
    void runPlayAdaptationDialog(PlayAdaptationDialog dialog);

    // Stops a running play or recording and waits for it.
    void stopEngines();
    void stopTimers();
    void restartTimers();
    // Deletes the pages (they write their settings) and then the DVB-over-IP output; nothing runs
    // on the board afterwards.
    void destroyPages();

    bool playing() const;
    bool recording() const;
    bool noPlay() const { return m_noPlay; }
    bool playbackTabShown() const;
    bool recordTabHasFocus() const;

    zem::playback::CTabDlgPlayback* playbackPage() const { return m_playback; }
    zem::recording::CTabDlgRecord* recordPage() const { return m_record; }
    zem::network::DvbIpOutput* dvbOverIp() const { return m_dvbIp.get(); }

private:
    void currentChanged(int index);
    void activate(QWidget* page, bool active);
    // The pages created so far.
    std::vector<core::TabPage*> pages() const;

    QTabWidget* m_tabs = nullptr;
    GoodiesSettings* m_goodies = nullptr;
    std::unique_ptr<zem::network::DvbIpOutput> m_dvbIp;
    zem::playback::CTabDlgPlayback* m_playback = nullptr;
    zem::recording::CTabDlgRecord* m_record = nullptr;
    QWidget* m_activePage = nullptr;
    bool m_noPlay = false;
    bool m_building = false;
};

} // namespace zem::shell
