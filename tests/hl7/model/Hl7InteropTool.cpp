// Reads one HL7 message (segments divided by CR, no frame bytes) from
// standard input, passes it through the server's converter for a link of the
// given version, and prints what came of it as JSON: whether it was accepted,
// the answer and the message as the server writes them (without frame bytes),
// and, for an accepted order, the order in DICOM terms.
//
//   hl7-interop 2.5.1 < message.hl7

#include "hl7/model/HL7Converter.h"
#include "hl7/model/OrderMessage.h"
#include "settings/Hl7Host.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QString unframed(const QByteArray& frame)
{
    // Start byte 0x0B, end bytes 0x1C 0x0D.
    return QString::fromUtf8(frame.mid(1, frame.size() - 3));
}

QJsonObject dicom(const std::shared_ptr<hl7::OrderMessage>& order)
{
    QJsonObject result;
    try {
        const hl7::PatientInfo patient = order->patient();
        result["patientId"] = patient.id;
        result["patientName"] = patient.name;
        result["birthDate"] = patient.birthDate.date().toString(Qt::ISODate);
        result["weight"] = patient.weight;
        result["height"] = patient.height;
        const hl7::RequestProcedure procedure = order->procedureInfo();
        result["accessionNumber"] = procedure.accessionNumber;
        result["requestingPhysician"] = procedure.requestingPhysician;
        result["referringPhysician"] = procedure.referringPhysician;
        result["studyInstanceUid"] = procedure.studyInstanceUid;
        const hl7::ProcedureStep step = order->stepInfo();
        result["modality"] = step.modality;
        result["start"] = step.startDateTime.toString(Qt::ISODate);
        result["stepDescription"] = step.description;
        result["stepId"] = step.id;
    } catch (const hl7::ConvertToDicomError&) {
        result["error"] = QStringLiteral("no DICOM form");
    }
    result["orderEvent"] = hl7::toString(order->orderEvent());
    result["orderId"] = static_cast<double>(order->orderId());
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s 2.3.1|2.5.1 < message\n", argv[0]);
        return 2;
    }
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    const QByteArray data = input.readAll();

    const Hl7Host host(1, true, "interop", "PACS", {"HIS"}, "UTF-8", "UTF-8", 0x0B, QByteArray(), '\r',
                       QString::fromLatin1(argv[1]), Hl7Host::Server, "127.0.0.1", 2575, false, true, true, true,
                       false, false, false, false, false, 1000);
    auto converter = HL7Converter::createParser(host);
    if (!converter) {
        std::fprintf(stderr, "no converter for version %s\n", argv[1]);
        return 2;
    }
    std::shared_ptr<hl7::Message> message;
    std::shared_ptr<hl7::MessageACK> ack;
    const bool accepted = converter->parse(data, message, ack);

    QJsonObject result;
    result["accepted"] = accepted;
    result["ack"] = ack ? unframed(converter->encode(ack, nullptr)) : QString();
    if (accepted) {
        result["message"] = unframed(converter->encode(message, nullptr));
        if (auto order = std::dynamic_pointer_cast<hl7::OrderMessage>(message))
            result["order"] = dicom(order);
    }
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
    return 0;
}
