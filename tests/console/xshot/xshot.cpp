// xshot: pictures of part of the X display for the whole-program checks.
//   xshot OUT.png X Y WIDTH HEIGHT [REFERENCE.png]
// writes the rectangle as a PNG and prints the share of its pixels that are black (0..1) and, with
// a reference picture, the share that differ from it.
//   xshot --window NAME OUT_PREFIX COUNT INTERVAL_MS
// waits for a top-level window titled NAME, then takes COUNT pictures of it INTERVAL_MS apart
// (OUT_PREFIX-<n>.png) and prints one line per picture: milliseconds since the window was found
// and the share of black pixels.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {

double Black(const QImage& shot) {
  long black = 0;
  for (int py = 0; py < shot.height(); ++py)
    for (int px = 0; px < shot.width(); ++px) black += (shot.pixel(px, py) & 0xFFFFFF) == 0;
  return double(black) / (double(shot.width()) * shot.height());
}

// The first top-level window titled `name` (WM_NAME), with its place on the screen.
bool FindWindow(xcb_connection_t* c, xcb_window_t root, const QByteArray& name, QRect& rect) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return false;
  bool found = false;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    // Reparenting window managers put the client one level down.
    xcb_window_t candidates[2] = {kids[i], 0};
    if (auto* sub = xcb_query_tree_reply(c, xcb_query_tree(c, kids[i]), nullptr)) {
      if (xcb_query_tree_children_length(sub) > 0) candidates[1] = xcb_query_tree_children(sub)[0];
      free(sub);
    }
    for (xcb_window_t w : candidates) {
      if (!w) continue;
      auto* prop = xcb_get_property_reply(
          c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
      if (!prop) continue;
      const QByteArray title(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop));
      free(prop);
      auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
      const bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attrs);
      if (title != name || !mapped) continue;
      auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
      auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
      if (geo && at) {
        rect = QRect(at->dst_x, at->dst_y, geo->width, geo->height);
        found = true;
      }
      free(geo);
      free(at);
      break;
    }
  }
  free(tree);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 1;
  if (argc == 6 && QByteArray(argv[1]) == "--window") {
    int n = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &n);
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (; n > 0; --n) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    QRect rect;
    QElapsedTimer wait;
    wait.start();
    while (!FindWindow(c, root, argv[2], rect)) {
      if (wait.elapsed() > 120000) return 1;
      QThread::msleep(5);
    }
    QElapsedTimer t;
    t.start();
    const int count = std::atoi(argv[4]), interval = std::atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      const qint64 at = t.elapsed();
      const QImage shot = screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
      shot.save(QStringLiteral("%1-%2.png").arg(QString::fromLocal8Bit(argv[3])).arg(i));
      std::printf("%lld black=%.3f\n", static_cast<long long>(at), Black(shot));
      std::fflush(stdout);
      const qint64 next = (i + 1) * qint64(interval) - t.elapsed();
      if (next > 0) QThread::msleep(static_cast<unsigned long>(next));
    }
    xcb_disconnect(c);
    return 0;
  }
  if (argc < 6) {
    std::fprintf(stderr, "usage: xshot OUT.png X Y WIDTH HEIGHT [REFERENCE.png] | --window NAME OUT_PREFIX COUNT MS\n");
    return 2;
  }
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  const QImage shot = screen->grabWindow(0, x, y, w, h).toImage().convertToFormat(QImage::Format_RGB32);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) return 1;
  std::printf("black=%.3f", Black(shot));
  if (argc > 6) {
    const QImage ref = QImage(QString::fromLocal8Bit(argv[6])).convertToFormat(QImage::Format_RGB32);
    long differ = 0;
    for (int py = 0; py < shot.height(); ++py)
      for (int px = 0; px < shot.width(); ++px)
        differ += px >= ref.width() || py >= ref.height() || ref.pixel(px, py) != shot.pixel(px, py);
    std::printf(" differ=%.3f", double(differ) / (double(shot.width()) * shot.height()));
  }
  std::printf("\n");
  return 0;
}
