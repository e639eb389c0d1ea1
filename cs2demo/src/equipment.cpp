// Weapon names of game events to the equipment numbering of demo.h.
#include <string>
#include <unordered_map>

#include "cs2demo/demo.h"

namespace cs2demo {

// Reduces the name to a bare key by cutting the prefix, then the suffix, and looks that up with
// case mattering. For example flashbang_projectile becomes flashbang and gives eq_flash. A name
// that matches nothing, such as an empty one, gives eq_unknown.
Equipment equipmentFromName(std::string_view weapon) {
  // The keys are views of string literals, so they stay valid as long as the map. Beware of the M4
  // pair: m4a1 gives eq_m4a4, while eq_m4a1 is reached through m4a1_silencer.
  static const std::unordered_map<std::string_view, Equipment> names = {
      {"hkp2000", eq_p2000},
      {"p2000", eq_p2000},
      {"glock", eq_glock},
      {"p250", eq_p250},
      {"deagle", eq_deagle},
      {"fiveseven", eq_fiveseven},
      {"elite", eq_dualberettas},
      {"tec9", eq_tec9},
      {"cz75a", eq_cz75},
      {"usp_silencer", eq_usps},
      {"usp_silencer_off", eq_usps},
      {"revolver", eq_revolver},
      {"mp7", eq_mp7},
      {"mp9", eq_mp9},
      {"bizon", eq_bizon},
      {"mac10", eq_mac10},
      {"ump45", eq_ump},
      {"p90", eq_p90},
      {"mp5sd", eq_mp5},
      {"sawedoff", eq_sawedoff},
      {"nova", eq_nova},
      {"mag7", eq_mag7},
      {"xm1014", eq_xm1014},
      {"m249", eq_m249},
      {"negev", eq_negev},
      {"galilar", eq_galil},
      {"galil", eq_galil},
      {"famas", eq_famas},
      {"ak47", eq_ak47},
      {"m4a1", eq_m4a4},
      {"m4a4", eq_m4a4},
      {"m4a1_silencer", eq_m4a1},
      {"m4a1_silencer_off", eq_m4a1},
      {"ssg08", eq_scout},
      {"sg556", eq_sg556},
      {"aug", eq_aug},
      {"awp", eq_awp},
      {"scar20", eq_scar20},
      {"g3sg1", eq_g3sg1},
      {"taser", eq_zeus},
      {"vest", eq_kevlar},
      {"vesthelm", eq_helmet},
      {"c4", eq_bomb},
      {"planted_c4", eq_bomb},
      {"defuser", eq_defusekit},
      {"world", eq_world},
      {"worldspawn", eq_world},
      {"trigger_hurt", eq_world},
      {"decoy", eq_decoy},
      {"molotov", eq_molotov},
      {"inferno", eq_molotov},
      {"incgrenade", eq_incendiary},
      {"flashbang", eq_flash},
      {"smokegrenade", eq_smoke},
      {"hegrenade", eq_he},
  };
  std::string_view w = weapon;
  if (w.substr(0, 7) == "weapon_") w.remove_prefix(7);
  constexpr std::string_view projectile = "_projectile";
  // Strictly longer, so cutting the suffix always leaves at least one character.
  if (w.size() > projectile.size() && w.substr(w.size() - projectile.size()) == projectile)
    w.remove_suffix(projectile.size());
  // Knives are matched by substring before the table is asked, so names such as knife_t or bayonet
  // need no entries of their own.
  if (w.find("knife") != std::string_view::npos || w.find("bayonet") != std::string_view::npos)
    return eq_knife;
  auto it = names.find(w);
  return it == names.end() ? eq_unknown : it->second;
}

}  // namespace cs2demo
