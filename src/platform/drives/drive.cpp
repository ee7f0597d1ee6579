#include "drive.h"

#include "names/host_name.h"

#include <algorithm>

QString ResolvedPath::drivePath() const {
    return QString(QChar(letter)) + QStringLiteral(":\\") + components.join(u'\\');
}

ResolvedPath ResolvedPath::parent() const {
    ResolvedPath up = *this;
    if (!up.components.isEmpty()) {
        up.components.removeLast();
        up.existing = std::min(up.existing, up.components.size());
        up.driveNames.resize(std::min(up.driveNames.size(), std::size_t(up.components.size())));
    }
    return up;
}

std::string ResolvedPath::relative() const {
    std::string joined;
    for (const QString& component : components) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += HostNameFromText(component);
    }
    return joined;
}
