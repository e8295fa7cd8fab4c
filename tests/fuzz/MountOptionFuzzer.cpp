// Mount options come from directory records, the automounter's configuration and what users type:
// any list must be read or refused. The list a request writes is its canonical form: read into a
// new request it gives the same settings and the same list again.
#include "model/NFSMountRequest.h"
#include "QuietLog.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

std::unique_ptr<NFSMountRequest> emptyRequest()
{
    auto request = std::make_unique<NFSMountRequest>();
    request->prepareEmptyObject();
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    silenceLog();

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (decoder.hasError())
        return 0;
    const auto request = emptyRequest();
    qsizetype processed = 0;
    request->setOptionsFromList(text.split(u','), &processed);
    const QStringList written = request->optionList();
    const auto back = emptyRequest();
    const bool understood = back->setOptionsFromList(written);
    if (!understood || back->optionList() != written || back->propertyList() != request->propertyList()) {
        std::fprintf(stderr, "written: %s\nread back: %s (%s)\n", qPrintable(written.join(u',')),
            qPrintable(back->optionList().join(u',')), understood ? "understood" : "refused");
        const QVariantMap settings = request->propertyList();
        const QVariantMap readBack = back->propertyList();
        for (auto entry = settings.cbegin(); entry != settings.cend(); ++entry) {
            if (readBack.value(entry.key()) != entry.value())
                std::fprintf(stderr, "%s: %s, read back %s\n", qPrintable(entry.key()), qPrintable(entry.value().toString()),
                    qPrintable(readBack.value(entry.key()).toString()));
        }
        __builtin_trap();
    }
    return 0;
}
