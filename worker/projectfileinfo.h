#pragma once
// One file of a project as the processing run receives it: what kind of file
// it is, whether it goes to the output, and where the input lies.
#include <QMetaType>
#include <QString>

class ProjectFileInfo
{
public:
    ProjectFileInfo() = default;
    ProjectFileInfo(const QString &path, bool zpmz, bool gp, bool request, bool output = true)
        : zpmz(zpmz), gp(gp), request(request), output(output), path(path)
    {
    }

    // Ordered by path, code unit by code unit, case-sensitive.
    bool operator<(const ProjectFileInfo &other) const { return path < other.path; }

    bool zpmz = false;    // a document of the survey record
    bool gp = false;      // a geometric plan
    bool request = false; // the request to the cadastral office
    bool output = false;  // goes to the output
    QString path;         // the input file
};
Q_DECLARE_METATYPE(ProjectFileInfo)
