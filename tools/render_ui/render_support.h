#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace kestrova::render {

// One picture: a file stem ("login" becomes login_th.png and login_en.png) and
// the function that draws it in the current language.
struct Picture
{
    QString name;
    std::function<QImage()> draw;
};

// Shows `window` on the offscreen screen, lets it lay itself out and returns
// what it paints. A translucent or shaped window is composed onto a dark
// backdrop, as a desktop would show it, so that its card and shadow (or its
// shape) are visible.
QImage snapshot(QWidget* window);

// The pictures of each window, one function per picture.
std::vector<Picture> login_pictures();
std::vector<Picture> main_pictures();
std::vector<Picture> dialog_pictures();

} // namespace kestrova::render
