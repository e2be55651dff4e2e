// Build-host tool: writes the JKS trust store "cacerts.jks" (store password
// "changeit", keytool's default) from CA certificate files, so users extend it
// with keytool.
#include "platform/truststore/truststorewriter.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: stilmar-make-truststore OUTPUT.jks CERTIFICATE...\n");
        return 2;
    }
    const QString output = args.takeFirst();
    QString error;
    if (!TrustStoreWriter::writeJks(output, args, QStringLiteral("changeit"), &error)) {
        std::fprintf(stderr, "stilmar-make-truststore: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
