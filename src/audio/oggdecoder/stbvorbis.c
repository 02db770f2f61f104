/* The one translation unit that holds stb_vorbis's implementation. It is compiled into the
   decoder helper only: the player never runs this code in its own process. */
#include <stb/stb_vorbis.h>
