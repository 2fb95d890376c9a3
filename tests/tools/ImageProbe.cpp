// Reads pictures the way a client would, for the shell tests of rendered
// answers:
//   qv-image-probe size FILE              prints WIDTHxHEIGHT
//   qv-image-probe pixel FILE X Y         prints the pixel as #AARRGGBB
//   qv-image-probe diff FILE REFERENCE [X Y W H]
//       prints the mean absolute difference of the grey values of FILE (or
//       of its region) and REFERENCE, the reference scaled to the region's
//       size when the two differ.
// Exit code 2 when a picture cannot be read or the arguments are wrong.
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: qv-image-probe size FILE | pixel FILE X Y | diff FILE REFERENCE [X Y W H]\n");
    return 2;
}

bool load(const QString& path, QImage& image)
{
    if (image.load(path))
        return true;
    std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2)
        return usage();
    QImage image;
    if (!load(args[1], image))
        return 2;
    if (args[0] == QLatin1String("size") && args.size() == 2) {
        std::printf("%dx%d\n", image.width(), image.height());
        return 0;
    }
    if (args[0] == QLatin1String("pixel") && args.size() == 4) {
        const int x = args[2].toInt();
        const int y = args[3].toInt();
        if (!image.valid(x, y))
            return usage();
        std::printf("%s\n", qPrintable(QColor::fromRgba(image.pixel(x, y)).name(QColor::HexArgb).toUpper()));
        return 0;
    }
    if (args[0] == QLatin1String("diff") && (args.size() == 3 || args.size() == 7)) {
        QImage reference;
        if (!load(args[2], reference))
            return 2;
        QRect region = image.rect();
        if (args.size() == 7)
            region = QRect(args[3].toInt(), args[4].toInt(), args[5].toInt(), args[6].toInt());
        if (region.isEmpty() || !image.rect().contains(region))
            return usage();
        const QImage part = image.copy(region);
        if (reference.size() != part.size())
            reference = reference.scaled(part.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double sum = 0;
        for (int y = 0; y < part.height(); ++y) {
            for (int x = 0; x < part.width(); ++x)
                sum += std::abs(qGray(part.pixel(x, y)) - qGray(reference.pixel(x, y)));
        }
        std::printf("%.2f\n", sum / (part.width() * part.height()));
        return 0;
    }
    return usage();
}
