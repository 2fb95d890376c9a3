// Feeds each input as the content of one received frame to the converters of
// both versions, and writes whatever they accept or answer back out: framed,
// in the stored form and read again from it. Anything the sanitizers catch,
// or a hang, is a finding. One property is checked on the way: the writer's
// text of a raw segment reads back into the same tree, up to empty
// repetitions and fields at its very end, which the reader does not make.
#include "hl7/model/HL7Converter.h"
#include "settings/Hl7Host.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

struct Fixture
{
    int argc = 1;
    char name[16] = "hl7_fuzz";
    char* argv[1] = {name};
    QCoreApplication app{argc, argv};
    Hl7Host v231{1, true, "fuzz", "PACS", {"HIS"}, "UTF-8", "UTF-8", 0x0B, QByteArray(), '\r', "2.3.1",
                 Hl7Host::Server, "127.0.0.1", 2575, false, true, true, true, false, false, false, false, false, 1000};
    Hl7Host v251{2, true, "fuzz", "PACS", {"HIS"}, "ISO-8859-1", "UTF-8", 0x0B, QByteArray(), '\r', "2.5.1",
                 Hl7Host::Server, "127.0.0.1", 2575, false, true, true, true, false, false, false, false, false, 1000};
    std::shared_ptr<HL7Converter> converters[2] = {HL7Converter::createParser(v231), HL7Converter::createParser(v251)};
};

bool isEmpty(const hl7::Field& repetition) { return repetition.value.isEmpty() && repetition.components.empty(); }

QByteArray withoutTrailingEmpties(hl7::SegmentRaw raw, const hl7::Separators& separators)
{
    for (auto& position : raw.fields)
        while (position.size() > 1 && isEmpty(position.back()))
            position.pop_back();
    while (!raw.fields.empty() && (raw.fields.back().empty() || (raw.fields.back().size() == 1 && isEmpty(raw.fields.back().front()))))
        raw.fields.pop_back();
    return raw.encode(separators);
}

void checkRawTreeRoundTrip(const QByteArray& data)
{
    const hl7::Separators separators;
    hl7::SegmentRaw first;
    try {
        first.parseFromData(data, separators);
    } catch (const std::exception&) {
        return;
    }
    const QByteArray written = first.encode(separators);
    hl7::SegmentRaw second;
    second.parseFromData(written.mid(1), separators);
    if (withoutTrailingEmpties(second, separators) != withoutTrailingEmpties(first, separators))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static Fixture fixture;
    const QByteArray data(reinterpret_cast<const char*>(bytes), static_cast<int>(size));
    checkRawTreeRoundTrip(data);
    for (const auto& converter : fixture.converters) {
        std::shared_ptr<hl7::Message> message;
        std::shared_ptr<hl7::MessageACK> ack;
        const bool accepted = converter->parse(data, message, ack);
        if (ack)
            converter->encode(ack, nullptr);
        if (!accepted)
            continue;
        converter->encode(message, nullptr);
        const QString stored = converter->encodeToDB(message);
        if (auto restored = converter->decodeFromDB(stored))
            converter->encode(restored, nullptr);
    }
    return 0;
}
