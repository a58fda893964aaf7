#include "screens/kit/layout.h"

#include <atk/atk.h>
#include <fontconfig/fontconfig.h>
#include <gio/gio.h>

#include <algorithm>

extern "C" void tarvelin_register_resource(void);

namespace tarvelin {
namespace {

constexpr const char* kResourceRoot = "/org/tarvelin/";
constexpr const char* kPicturePrefix = "tarvelin-";

// The display fonts are Liberation Sans, 2 % narrower: the titles and prompts in "Ubuntu" (which Debian
// does not ship) and the 32 px success word. At full width the widest of them come out a pixel wider than
// their boxes, and a GTK 2 label clips without a sign; DejaVu Sans, the usual "Sans", is wider still.

// A fontconfig rule: the fonts that `tests` pick are drawn 2 % narrower.
std::string Narrower(const std::string& tests) {
    return "<match target=\"pattern\">" + tests +
           "<edit name=\"matrix\" mode=\"assign\"><times><name>matrix</name><matrix>"
           "<double>0.98</double><double>0</double><double>0</double><double>1</double>"
           "</matrix></times></edit></match>";
}

std::string FontConfiguration() {
    return "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>" +
           Narrower(
               "<test name=\"family\" qual=\"first\"><string>Liberation Sans</string></test>"
               "<test name=\"pixelsize\" compare=\"more_eq\"><double>30</double></test>") +
           Narrower("<test name=\"family\"><string>Ubuntu</string></test>") +
           "<alias binding=\"same\"><family>Ubuntu</family><prefer><family>Liberation Sans</family></prefer>"
           "</alias></fontconfig>";
}

Glib::ustring ResourcePath(const std::string& name) { return kResourceRoot + name; }

// Gives every widget of the layout its id as widget name and accessible id, so that themes, screen
// readers and test drivers find "Button3" by name.
void NameWidgets(const Glib::RefPtr<Gtk::Builder>& builder) {
    GSList* objects = gtk_builder_get_objects(builder->gobj());
    for (GSList* item = objects; item; item = item->next) {
        if (!GTK_IS_WIDGET(item->data)) continue;
        GtkWidget* widget = GTK_WIDGET(item->data);
        const char* id = gtk_buildable_get_name(GTK_BUILDABLE(widget));
        if (!id) continue;
        gtk_widget_set_name(widget, id);
        AtkObject* accessible = gtk_widget_get_accessible(widget);
        atk_object_set_accessible_id(accessible, id);
        // A caption names its control for screen readers; the layout names the ones without a caption.
        const char* accessible_name = atk_object_get_name(accessible);
        if (!accessible_name || !*accessible_name) {
            const char* caption = GTK_IS_BUTTON(widget)  ? gtk_button_get_label(GTK_BUTTON(widget))
                                  : GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget))
                                                         : nullptr;
            if (caption && *caption) atk_object_set_name(accessible, caption);
        }
        if (GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME) {
            const char* icon = nullptr;
            gtk_image_get_icon_name(GTK_IMAGE(widget), &icon, nullptr);
            const std::string icon_name = icon ? icon : "";
            if (icon_name.rfind(kPicturePrefix, 0) == 0) {
                auto pixbuf = Picture(icon_name.substr(std::char_traits<char>::length(kPicturePrefix)));
                gtk_image_set_from_pixbuf(GTK_IMAGE(widget), pixbuf->gobj());
            }
        }
    }
    g_slist_free(objects);
}

// A picture button without a caption gets its picture scaled down to fit inside its frame, rather than
// clipped by it.
void FitButtonPictures(const Glib::RefPtr<Gtk::Builder>& builder) {
    constexpr int kFrame = 8;
    GSList* objects = gtk_builder_get_objects(builder->gobj());
    for (GSList* item = objects; item; item = item->next) {
        if (!GTK_IS_BUTTON(item->data)) continue;
        GtkButton* button = GTK_BUTTON(item->data);
        GtkWidget* image = gtk_button_get_image(button);
        if (!image || gtk_button_get_label(button) ||
            gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_PIXBUF)
            continue;
        int width = 0, height = 0;
        gtk_widget_get_size_request(GTK_WIDGET(button), &width, &height);
        GdkPixbuf* picture = gtk_image_get_pixbuf(GTK_IMAGE(image));
        const int picture_width = gdk_pixbuf_get_width(picture);
        const int picture_height = gdk_pixbuf_get_height(picture);
        const double scale = std::min(static_cast<double>(width - kFrame) / picture_width,
                                      static_cast<double>(height - kFrame) / picture_height);
        if (width <= kFrame || height <= kFrame || scale >= 1.0) continue;
        GdkPixbuf* fitted =
            gdk_pixbuf_scale_simple(picture, std::max(1, static_cast<int>(picture_width * scale)),
                                    std::max(1, static_cast<int>(picture_height * scale)), GDK_INTERP_HYPER);
        gtk_image_set_from_pixbuf(GTK_IMAGE(image), fitted);
        g_object_unref(fitted);
    }
    g_slist_free(objects);
}

}  // namespace

void InitScreenKitBeforeGtk() {
    tarvelin_register_resource();
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config) {
        const std::string fonts = FontConfiguration();
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(fonts.c_str()), FcTrue);
        FcConfigSetCurrent(config);
        FcConfigDestroy(config);
    }
}

void InitScreenKitAfterGtk() {
    // The small labels of the layouts are measured in this size.
    Gtk::Settings::get_default()->property_gtk_font_name() = "Sans 12px";
    std::vector<Glib::RefPtr<Gdk::Pixbuf>> icons{Picture("icon-48"), Picture("icon-128")};
    Gtk::Window::set_default_icon_list(icons);
}

Glib::RefPtr<Gtk::Builder> LoadLayout(const std::string& form, const std::string& unit) {
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(("/org/tarvelin/ui/" + unit + ".ui").c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        std::string message = "Screen " + form + ": no layout " + unit + ".ui";
        if (error) g_error_free(error);
        throw LayoutError(message);
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    auto builder = Gtk::Builder::create();
    try {
        builder->add_from_string(data, size);
    } catch (const Glib::Error& e) {
        g_bytes_unref(bytes);
        throw LayoutError("Screen " + form + ": layout " + unit + ".ui is broken: " + e.what());
    }
    g_bytes_unref(bytes);
    NameWidgets(builder);
    FitButtonPictures(builder);
    return builder;
}

Glib::RefPtr<Gdk::Pixbuf> Picture(const std::string& name) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_resource(ResourcePath("pictures/" + name + ".png").c_str(), &error);
    if (!pixbuf) {
        std::string message = "Picture " + name + " is missing";
        if (error) g_error_free(error);
        throw LayoutError(message);
    }
    return Glib::wrap(pixbuf);
}

}  // namespace tarvelin
