/*
 * Builds the "Play" tab's open dialog from the stream file kind: the kind sets the order of the
 * name filters, so its own filter comes first and is the one selected, and it sets the suffix
 * added to a typed name.
 */
#include "zemstation/playback/PlayFileDialog.h"

#include <QFileDialog>

namespace zem::playback {

using engine::StreamFileKind;

namespace {

const QString kTransportStream = QStringLiteral("Transport Stream (*.ts *.TS)");
const QString kSmpte = QStringLiteral("Smpte file (*.smpte *.SMPTE)");
const QString kRaw = QStringLiteral("Raw data (*.raw *.RAW)");
// Names without an extension too.
const QString kAll = QStringLiteral("All Files (*)");

}  // namespace

QStringList playFileNameFilters(StreamFileKind kind)
{
    // Dvb and the test packet generator use the transport stream order; "All Files" is last in
    // every list.
    switch (kind) {
    case StreamFileKind::Smpte:
        return {kSmpte, kTransportStream, kRaw, kAll};
    case StreamFileKind::Raw:
        return {kRaw, kTransportStream, kSmpte, kAll};
    case StreamFileKind::Dvb:
    case StreamFileKind::HwTestPackets:
        break;
    }
    return {kTransportStream, kSmpte, kRaw, kAll};
}

QString playFileDefaultSuffix(StreamFileKind kind)
{
    switch (kind) {
    case StreamFileKind::Dvb:
        return QStringLiteral("ts");
    case StreamFileKind::Smpte:
        return QStringLiteral("smpte");
    case StreamFileKind::Raw:
        return QStringLiteral("raw");
    case StreamFileKind::HwTestPackets:
        break;
    }
    return {};
}

std::unique_ptr<QFileDialog> makePlayFileDialog(StreamFileKind kind, const QString& directory, QWidget* parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Open"), directory);
    dialog->setObjectName(QStringLiteral("playFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile lets the dialog return only a single file that exists.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(playFileNameFilters(kind));
    dialog->setDefaultSuffix(playFileDefaultSuffix(kind));
    return dialog;
}

}  // namespace zem::playback
