// The toolkit tests' main: one offscreen application with a fixed font for every test.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include "console/support/TextFit.h"
#include "uikit/UikitTestSupport.h"

QString UikitShotPath(const QString& name) {
  QDir().mkpath(HALD_UIKIT_SHOTS);
  return QString(HALD_UIKIT_SHOTS) + "/" + name + ".png";
}

void UikitShot(QWidget* widget, const QString& name) {
  const std::vector<picturecheck::Finding> cut = picturecheck::CutTexts(widget);
  EXPECT_TRUE(cut.empty()) << name.toStdString() << ":\n" << picturecheck::Describe(cut).toStdString();
  EXPECT_TRUE(widget->grab().save(UikitShotPath(name))) << name.toStdString();
}

int main(int argc, char** argv) {
  // Also when the program is run by hand (and while CTest lists its tests).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 9));
  return RUN_ALL_TESTS();
}
