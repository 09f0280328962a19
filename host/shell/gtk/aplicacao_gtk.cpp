// GTK back end.
