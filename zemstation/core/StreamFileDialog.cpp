/*
 * Builds the pages' stream file dialogs. The kind decides the order of the name filters and the
 * suffix a typed name gets. The purpose decides the title, object name and accept mode, and
 * whether the file must already exist.
 */
#include "zemstation/core/StreamFileDialog.h"

#include <QFileDialog>

namespace zem::core {

using engine::StreamFileKind;

namespace {

const QString kTransportStream = QStringLiteral("Transport Stream (*.ts *.TS)");
const QString kSmpte = QStringLiteral("Smpte file (*.smpte *.SMPTE)");
const QString kRaw = QStringLiteral("Raw data (*.raw *.RAW)");
// Names without an extension too.
const QString kAll = QStringLiteral("All Files (*)");

}  // namespace

QStringList streamFileNameFilters(StreamFileKind kind)
{
    // Smpte and Raw put their own filter first. Dvb and the test packets fall through to the
    // transport-stream-first order below.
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

QString streamFileDefaultSuffix(StreamFileKind kind)
{
    // HwTestPackets gets an empty suffix, so a typed name is kept as it is.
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

std::unique_ptr<QFileDialog> makeStreamFileDialog(StreamFileKind kind, StreamFilePurpose purpose, const QString& directory,
                                                  QWidget* parent)
{
    const bool open = purpose == StreamFilePurpose::Open;
    // Only the Open purpose gives an "Open" dialog that requires an existing file. Save gives a
    // "Save As" dialog that also takes a new name.
    auto dialog = std::make_unique<QFileDialog>(parent, open ? QStringLiteral("Open") : QStringLiteral("Save As"), directory);
    dialog->setObjectName(open ? QStringLiteral("playFileDialog") : QStringLiteral("recordFileDialog"));
    dialog->setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog->setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setNameFilters(streamFileNameFilters(kind));
    dialog->setDefaultSuffix(streamFileDefaultSuffix(kind));
    return dialog;
}

}  // namespace zem::core
