// The bench build of the page: the page as it ships, and the hooks its bench and tests drive (hook.js).
import "../app/main.js";
import "./hook.js";
