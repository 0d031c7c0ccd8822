#pragma once

#include "engine/PlayFileModel.h"

#include <QString>
#include <QStringList>

#include <memory>

class QFileDialog;
class QWidget;

namespace zem::playback {

// The file-open dialog of the "Play" tab: existing files only, with the filters of the kind first.
// Each filter matches its extension in lower and in upper case, since names on Linux keep their
// case ("CLIP.TS" is a transport stream too).
QStringList playFileNameFilters(engine::StreamFileKind kind);
// The extension a typed name without one gets; none for the test packet generator.
QString playFileDefaultSuffix(engine::StreamFileKind kind);
std::unique_ptr<QFileDialog> makePlayFileDialog(engine::StreamFileKind kind, const QString& directory,
                                                QWidget* parent);

}  // namespace zem::playback
