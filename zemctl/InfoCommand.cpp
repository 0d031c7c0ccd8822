/*
 * Runs zemctl info: a failed load prints the report's error and fails; otherwise the three trees
 * print as text separated by blank lines, or go out as one JSON document.
 */
#include "zemctl/InfoCommand.h"

#include "zemctl/FileReport.h"
#include "zemctl/InfoJson.h"
#include "zemctl/JsonWriter.h"

namespace zemctl {

int InfoCommand::run(std::ostream& out, std::ostream& err) const
{
    FileReport report;
    if (!report.load(m_options.file)) {
        err << "zemctl: " << report.error() << '\n';
        return kExitFailure;
    }

    if (m_options.json) {
        JsonWriter json;
        InfoJson::write(json, report.model(), report.decoder(), report.run(),
                        InfoJson::Trees{report.fileInformationTree(), report.pidTree(), report.programTree()});
        out << json.str();
    } else {
        report.fileInformationTree().print(out);
        out << '\n';
        report.pidTree().print(out);
        out << '\n';
        report.programTree().print(out);
    }
    out.flush();
    // Flushing first makes a write error on out show in its state, so it still fails.
    return out ? kExitOk : kExitFailure;
}

}  // namespace zemctl
