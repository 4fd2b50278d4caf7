// The inspector and colour panels, placed by the editor screen in its `inspector` and `colour` slots.
export { ColourPanel, InspectorPanel, type InspectorProps } from './Inspector';
