/*
 * Owns a QTabWidget inside the window, plus the Play and Record pages and the DVB-over-IP output
 * that both pages feed. createPages() makes the pages once, build() refills the tabs for the
 * current board, and destroyPages() tears everything down. m_building blocks the currentChanged
 * handler while tabs are cleared, added or selected, so each page is activated or deactivated here
 * explicitly and only once. m_activePage always names the page that was last activated.
 */
#include "zemstation/shell/StationTabs.h"

#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"

#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/recording/TabDlgRecord.h"
#include "zemstation/network/DvbIpOutput.h"
#include "zemstation/shell/GoodiesSettings.h"

#include "qvapi/Board.h"

#include <QTabWidget>

namespace zem::shell {

namespace {

// Index 1 is Record only when Play sits at index 0.
constexpr int kRecordTab = 1;

} // namespace

StationTabs::StationTabs(QWidget& window) : QObject(&window), m_tabs(new QTabWidget(&window))
{
    m_tabs->setObjectName(core::controlName(kTabControlId));
    connect(m_tabs, &QTabWidget::currentChanged, this, &StationTabs::currentChanged);
}

StationTabs::~StationTabs()
{
    // Also stops running engines and writes the output's destination back to the settings.
    destroyPages();
}

void StationTabs::createPages(GoodiesSettings* goodies)
{
    // A second call does nothing; a goodies pointer given then is ignored.
    if (m_playback)
        return;
    m_goodies = goodies;
    engine::Forwarders forwarders;
    if (goodies) {
        const zem::network::DvbIpOutput::Destination destination{goodies->dvbIpAddress, goodies->dvbIpPort,
                                                                 goodies->dvbIpProtocol, goodies->dvbIpTtl,
                                                                 goodies->dvbIpInterface};
        // The viewer's player and the analyzer are sent to on these ports.
        auto portTaken = [goodies](int port) {
            return (goodies->usesVideoLan != 0 && goodies->videoLanPort == port) || goodies->streamlensPort == port;
        };
        m_dvbIp = std::make_unique<zem::network::DvbIpOutput>(destination, portTaken, m_tabs->window());
        forwarders.sender = &m_dvbIp->forwarder();
    }
    // Both pages receive the same forwarders, so both send through the one output.
    m_playback = new zem::playback::CTabDlgPlayback(m_tabs, nullptr, forwarders);
    // The pages are children of the tab widget but are not tabs yet; they stay hidden until
    // build() adds them.
    m_playback->hide();
    m_playback->setTabHost(this);
    m_record = new zem::recording::CTabDlgRecord(zem::recording::CTabDlgRecord::Kind::Dvb, m_tabs, nullptr, forwarders);
    m_record->hide();
    m_record->setTabHost(this);
    if (m_dvbIp) {
        zem::network::DvbIpOutput* output = m_dvbIp.get();
        // Reports status 0 while the output is not sending.
        m_playback->setNetworkStatus([output] { return output->isSending() ? output->sender().status() : 0; });
        connect(m_playback, &zem::playback::CTabDlgPlayback::dvbOverIpRequested, output,
                &zem::network::DvbIpOutput::showDialog);
        m_record->setDvbIpOutputStop([output] { return output->stopSending(); });
        connect(m_record, &zem::recording::CTabDlgRecord::dvbOverIpRequested, output,
                &zem::network::DvbIpOutput::showDialog);
    }
}

void StationTabs::activate(QWidget* page, bool active)
{
    // A null page, or a widget that is not a TabPage, is left alone.
    if (auto* tabPage = qobject_cast<core::TabPage*>(page))
        tabPage->activate(active);
}

std::vector<core::TabPage*> StationTabs::pages() const
{
    std::vector<core::TabPage*> created;
    // Play comes before Record, so stopEngines and the timer calls always handle the pages in that
    // order.
    for (core::TabPage* page : {static_cast<core::TabPage*>(m_playback), static_cast<core::TabPage*>(m_record)})
        if (page)
            created.push_back(page);
    return created;
}

void StationTabs::currentChanged(int index)
{
    // Clearing, adding or selecting tabs during build or teardown emits this signal; those callers
    // activate the page themselves.
    if (m_building)
        return;
    // An empty tab widget reports -1.
    QWidget* shown = index >= 0 ? m_tabs->widget(index) : nullptr;
    if (shown == m_activePage)
        return;
    activate(m_activePage, false);
    m_activePage = shown;
    activate(m_activePage, true);
}

void StationTabs::build()
{
    // The old page is deactivated before clear(), while it is still known.
    m_noPlay = false;
    m_building = true;
    activate(m_activePage, false);
    m_activePage = nullptr;
    m_tabs->clear();
    m_building = false;

    core::BoardLease lease;
    // Without a board, or without its device information, the tabs stay empty and no page is
    // active.
    if (!lease.valid())
        return;
    CQVBoard::s_hWnd = m_tabs->window();
    _QVDEVICEINFO info{};
    if (!lease->GetDeviceInfo(&info))
        return;

    // A tab keeps the enabled state of its page; a new board starts with every tab selectable.
    for (core::TabPage* page : pages())
        page->setEnabled(true);
    m_building = true;
    // Without the play capability m_noPlay is set, so Record, if shown, becomes tab 0.
    if (info.caps2 && m_playback)
        m_tabs->addTab(m_playback, QStringLiteral("Play"));
    else
        m_noPlay = true;
    if (info.caps3 && m_record)
        m_tabs->addTab(m_record, QStringLiteral("Record"));
    m_building = false;
    // With no tab at all, nothing is activated.
    if (m_tabs->count() == 0)
        return;

    // Pages follow the new board's control tables, shown or not.
    for (core::TabPage* page : pages())
        page->applyControlSet();

    // Example: with both tabs shown and a recording active on the board, showRecord is true and
    // index 1, the Record tab, is selected; with Record alone, m_noPlay keeps index 0.
    const bool showRecord = lease->IsRecordActive() && !m_noPlay && m_tabs->count() > kRecordTab;
    m_building = true;
    // The first addTab already made index 0 current while signals were being ignored, so the page
    // is activated explicitly below, once.
    m_tabs->setCurrentIndex(showRecord ? kRecordTab : 0);
    m_building = false;
    m_activePage = m_tabs->currentWidget();
    activate(m_activePage, true);
}

void StationTabs::setOtherTabsEnabled(const core::TabPage& page, bool enabled)
{
    // Every tab except the given page's own is changed.
    for (int index = 0; index < m_tabs->count(); ++index)
        if (m_tabs->widget(index) != &page)
            m_tabs->setTabEnabled(index, enabled);
}

void StationTabs::reapplyPlayAdaptations()
{
    // Without a play page this does nothing.
    if (m_playback)
        m_playback->applyAdaptations();
}

void StationTabs::runPlayAdaptationDialog(PlayAdaptationDialog dialog)
{
    if (!m_playback)
        return;
    switch (dialog) {
    case PlayAdaptationDialog::TotTdt:
        m_playback->runTotTdtDialog();
        break;
    case PlayAdaptationDialog::ErrorInsertion:
        m_playback->runErrorInsertionDialog();
        break;
    case PlayAdaptationDialog::SubRange:
        m_playback->runSubRangeDialog();
        break;
    }
}

void StationTabs::stopEngines()
{
    for (core::TabPage* page : pages())
        page->stop();
}

void StationTabs::stopTimers()
{
    for (core::TabPage* page : pages())
        page->stopTimers();
}

void StationTabs::restartTimers()
{
    for (core::TabPage* page : pages())
        page->restartTimers();
}

void StationTabs::destroyPages()
{
    // Engines stop before their pages are deleted.
    stopEngines();
    // clear() would otherwise emit currentChanged and reactivate a page that is about to be
    // deleted.
    m_building = true;
    if (m_activePage)
        activate(m_activePage, false);
    m_activePage = nullptr;
    m_tabs->clear();
    // The pages are deleted while the output they point to still exists.
    delete m_playback;
    m_playback = nullptr;
    delete m_record;
    m_record = nullptr;
    m_building = false;
    // The pages that fed the output are gone; its destination goes to the settings.
    if (m_dvbIp && m_goodies) {
        const zem::network::DvbIpOutput::Destination& destination = m_dvbIp->destination();
        m_goodies->dvbIpAddress = destination.address;
        m_goodies->dvbIpPort = destination.port;
        m_goodies->dvbIpProtocol = destination.protocol;
        m_goodies->dvbIpTtl = destination.ttl;
        m_goodies->dvbIpInterface = destination.interfaceName;
    }
    // The output is reset only now, because the pages held its forwarder and lambdas that capture
    // it.
    m_dvbIp.reset();
}

bool StationTabs::playing() const
{
    return m_playback && m_playback->isRunning();
}

bool StationTabs::recording() const
{
    return m_record && m_record->isRunning();
}

bool StationTabs::playbackTabShown() const
{
    // The play page may exist without being a tab, for example when the device cannot play.
    return m_playback && m_tabs->indexOf(m_playback) >= 0;
}

bool StationTabs::recordTabHasFocus() const
{
    return m_record && m_tabs->currentWidget() == m_record;
}

} // namespace zem::shell
