// The exports file is read as root edits it, by hand or by other tools: any bytes must give its
// lines or nothing. A share that may be written back gives a line that reads back as a share,
// written with that same line again: the written form is canonical, so a share that Apply keeps
// comes back unchanged however often the file is regenerated.
#include "model/NFSExport.h"
#include "QuietLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    silenceLog();

    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto contents = NFSExport::polymorphicContentsOfExportsData(bytes);
    if (!contents)
        return 0;
    for (const NFSExport::ExportsFileEntry &entry : *contents) {
        const auto *share = std::get_if<std::shared_ptr<NFSExport>>(&entry);
        if (!share || !(*share)->isValidRegardingExportsFileTextGetError(nullptr))
            continue;
        const QString line = (*share)->exportsLine();
        const auto back = NFSExport::initFromExportsLine(line, 0);
        if (!back || back->exportsLine() != line) {
            std::fprintf(stderr, "written: %s\nread back: %s\n", qPrintable(line),
                back ? qPrintable(back->exportsLine()) : "nothing");
            __builtin_trap();
        }
    }
    return 0;
}
