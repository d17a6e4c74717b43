-- Headless Ardour, step 2: load the session, insert FenrowDesigner.so on the track,
-- select a factory program through Ardour's preset list and export the master bus as
-- 32-bit float at the session rate, without normalising or dithering; then save.
--   ardour7-lua play-through-plugin.lua SESSION_DIR SESSION_NAME PROGRAM EXPORT_DIR EXPORT_NAME EXPORT_PRESET_ID
io.stdout:setvbuf("no")
local dir, name, program, exportDir, exportName, presetId = arg[1], arg[2], tonumber(arg[3]), arg[4], arg[5], arg[6]
assert(dir and name and program and exportDir and exportName and presetId, "missing arguments")

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")
assert(load_session(dir, name), "could not load the session")
print(string.format("session rate %d block %d", Session:nominal_sample_rate(), Session:get_block_size()))

local track = assert(Session:route_by_name("Drums"), "no track")
local proc = ARDOUR.LuaAPI.new_plugin(Session, "FenrowDesigner", ARDOUR.PluginType.LXVST, "")
assert(not proc:isnil(), "Ardour does not know FenrowDesigner (scanner cache, LXVST_PATH)")
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert the plug-in")
local insert = proc:to_insert()
local plugin = insert:plugin(0)

-- What Ardour knows about the plug-in, for the test's listing.
local info = plugin:get_info()
print(string.format("plugin name=%s maker=%s inputs=%d outputs=%d parameters=%d unique_id=%s",
  plugin:name(), plugin:maker(), info.n_inputs:n_audio(), info.n_outputs:n_audio(),
  plugin:parameter_count(), tostring(info.unique_id)))
local names = {}
for i = 0, plugin:parameter_count() - 1 do names[#names + 1] = plugin:parameter_label(i) end
print("parameters " .. table.concat(names, "|"))

-- Factory programs are Ardour presets "VST:<unique id>:<4-digit program>".
local uri = string.format("VST:%s:%04d", tostring(info.unique_id), program)
local preset = plugin:preset_by_uri(uri)
assert(preset, "Ardour lists no preset " .. uri)
assert(plugin:load_preset(preset), "Ardour could not load preset " .. uri)
print(string.format("preset uri=%s label=%s", preset.uri, preset.label))
local values = {}
for i = 0, plugin:parameter_count() - 1 do
  values[#values + 1] = string.format("%.4f", ARDOUR.LuaAPI.get_processor_param(proc, i, true))
end
print("values " .. table.concat(values, " "))

local export = Session:simple_export()
export:set_name(exportName)
export:set_folder(exportDir)
export:set_range(Session:current_start_sample(), Session:current_end_sample())
assert(export:set_preset(presetId), "Ardour does not know the export preset " .. presetId)
assert(export:check_outputs(), "the master bus has no outputs to export")
assert(export:run_export(), "the export failed")
print("exported " .. exportDir .. "/" .. exportName .. ".wav")
-- The project keeps the plug-in's state as its chunk; the test reloads it.
Session:save_state("", false, false, false, false, false)
close_session()
