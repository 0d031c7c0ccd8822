#pragma once

#include "engine/PlayFileModel.h"

#include <QString>
#include <QStringList>

#include <memory>

class QFileDialog;
class QWidget;

namespace zem::core {

// The file dialog of the pages for a stream file of a kind, with the kind's filter first. Each
// filter matches its extension in lower and in upper case, since names on Linux keep their case
// ("CLIP.TS" is a transport stream too).
QStringList streamFileNameFilters(engine::StreamFileKind kind);
// The extension a typed name without one gets; none for the test packet generator.
QString streamFileDefaultSuffix(engine::StreamFileKind kind);

// What the file is chosen for: a file to play (it must exist) or a file to record into.
enum class StreamFilePurpose { Open, Save };

// The dialog is named "playFileDialog" or "recordFileDialog" by its purpose.
std::unique_ptr<QFileDialog> makeStreamFileDialog(engine::StreamFileKind kind, StreamFilePurpose purpose,
                                                  const QString& directory, QWidget* parent);

}  // namespace zem::core
