#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

namespace kestrova {

// A camera that is signed in to the receiver now (one address, however many
// connections it holds), with what it sent since the receiver started.
struct CameraInfo
{
    QString address;
    QString last_file; // the name the last photo was kept under; empty before the first
    int files = 0;
};

} // namespace kestrova

Q_DECLARE_METATYPE(kestrova::CameraInfo)
Q_DECLARE_METATYPE(QVector<kestrova::CameraInfo>)
