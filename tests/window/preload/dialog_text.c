// A GTK module the window tests load (GTK_MODULES) into a program that shows a message dialog before
// it has any test control channel: each message dialog, as it is shown, appends its primary and
// secondary text to the file that QEV_DIALOG_TEXT names, as the user reads them.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gboolean on_map(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer data) {
  (void)hint;
  (void)count;
  (void)data;
  GObject* widget = g_value_get_object(&values[0]);
  const char* path = getenv("QEV_DIALOG_TEXT");
  if (!GTK_IS_MESSAGE_DIALOG(widget) || !path) return TRUE;
  gchar* primary = NULL;
  gchar* secondary = NULL;
  g_object_get(widget, "text", &primary, "secondary-text", &secondary, NULL);
  FILE* out = fopen(path, "a");
  if (out) {
    fprintf(out, "%s\n%s\n", primary ? primary : "", secondary ? secondary : "");
    fclose(out);
  }
  g_free(primary);
  g_free(secondary);
  return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  // The signal is there once the class is.
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, NULL, NULL);
}
